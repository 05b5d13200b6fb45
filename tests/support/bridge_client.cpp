/*
 * Plays the client end of the bridge by writing HTTP/1.1 requests as raw text, which lets a test
 * leave out or change a field such as Host. bridge_post fills in a request for bridge_call, and
 * whitelist_check goes through bridge_post and turns the reply into JSON.
 */
#include "support/bridge_client.hpp"

#include <fmt/format.h>

namespace qbh::testing {

RawReply bridge_call(std::uint16_t port, const BridgeRequest& request) {
  std::string bytes = fmt::format("{} {} HTTP/1.1\r\n", request.method, request.target);
  const std::string host = request.host ? *request.host : fmt::format("127.0.0.1:{}", port);
  if (!host.empty()) bytes += fmt::format("Host: {}\r\n", host);
  for (const auto& [name, value] : request.headers) bytes += fmt::format("{}: {}\r\n", name, value);
  if (request.body) {
    if (request.content_type) bytes += fmt::format("Content-Type: {}\r\n", *request.content_type);
    bytes += fmt::format("Content-Length: {}\r\n", request.body->size());
  }
  // The connection carries one request, so the server is told to close it after replying.
  bytes += "Connection: close\r\n\r\n";
  if (request.body) bytes += *request.body;
  RawConnection connection(port);
  if (!connection.connected() || !connection.send(bytes)) return {};
  return connection.read_reply(std::chrono::seconds(20), request.method == "HEAD");
}

RawReply bridge_post(std::uint16_t port, const std::string& target, const std::string& body) {
  BridgeRequest request;
  request.method = "POST";
  request.target = target;
  request.body = body;
  return bridge_call(port, request);
}

Json whitelist_check(std::uint16_t port, const Json& body) {
  const RawReply reply = bridge_post(port, "/whitelist/check", body.dump());
  if (reply.status != 200 || reply.header("content-type") != "application/json") return nullptr;
  // Exceptions are off: a malformed body gives a discarded value, which is not the null returned
  // above.
  return Json::parse(reply.body, nullptr, false);
}

}  // namespace qbh::testing
