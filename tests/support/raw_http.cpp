/*
 * Blocking TCP client for the loopback address that gathers whatever the server sends in one
 * buffer, received_. The private receive is the one place that reads the socket; read_reply,
 * closed_within and bytes_within call it under a deadline set once at their start. read_reply cuts
 * one finished reply off the front of the buffer and leaves the rest, so pipelined replies come
 * out in order over repeated calls.
 */
#include "support/raw_http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace qbh::testing {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::string_view kEndOfHead = "\r\n\r\n";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}
}  // namespace

std::string RawReply::header(const std::string& lower_case_name) const {
  const auto found = fields.find(lower_case_name);
  return found == fields.end() ? std::string() : found->second;
}

// The descriptor reaches fd_ only once connect has succeeded. After a failure the local owner
// keeps it and connected() stays false.
RawConnection::RawConnection(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd.valid() && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) fd_ = std::move(fd);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty() && fd_.valid()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the whole test process.
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // The kernel may take only part of the bytes, so the loop goes on with the remainder.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return bytes.empty();
}

// False has two meanings that callers tell apart by ended_: it stays false when time ran out and
// is set once the stream is over.
bool RawConnection::receive(std::chrono::steady_clock::time_point deadline) {
  if (ended_ || !fd_.valid()) return false;
  for (;;) {
    // Worked out again on each pass, so interrupted calls cannot stretch the deadline. A remainder
    // under one millisecond rounds to 0 and counts as expired; a negative value must not reach
    // poll, which would then wait without limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[kReadChunk];
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero is an orderly close and a negative result an error such as a reset; both end the stream
    // for good.
    if (got <= 0) {
      ended_ = true;
      return false;
    }
    received_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
}

RawReply RawConnection::read_reply(std::chrono::milliseconds limit, bool head_only) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t end_of_head = 0;
  // The search covers the whole buffer each time, so a blank line split between two reads is still
  // found.
  while ((end_of_head = received_.find(kEndOfHead)) == std::string::npos) {
    if (!receive(deadline)) return {};
  }
  RawReply reply;
  const std::string head = received_.substr(0, end_of_head);
  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // The shortest accepted line is like "HTTP/1.1 200": eight characters of version, a space, then
  // the three digits at offsets 9 to 11.
  if (status_line.size() < 12 || status_line.rfind("HTTP/1.", 0) != 0) return {};
  reply.status = std::stoi(status_line.substr(9, 3));
  // line_end is the break before the next field, or npos when the head has no further line.
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // emplace keeps the first value when a field name comes twice.
    reply.fields.emplace(lower(line.substr(0, colon)), value);
  }
  // A reply to HEAD may state a length though no body follows, and waiting for one would use up
  // the time limit.
  const std::size_t length = head_only || reply.header("content-length").empty() ? 0 : std::stoul(reply.header("content-length"));
  const std::size_t body_start = end_of_head + kEndOfHead.size();
  while (received_.size() < body_start + length) {
    if (!receive(deadline)) return {};
  }
  reply.body = received_.substr(body_start, length);
  // With a 40-byte head and a length of 5, the body starts at 44 and 49 bytes are dropped. The
  // erase comes last, so a reply that timed out halfway stays buffered for another call.
  received_.erase(0, body_start + length);
  return reply;
}

bool RawConnection::closed_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended_) {
    // A timeout gives up here, while arriving bytes or the end of the stream lead back to the loop
    // condition.
    if (!receive(deadline) && !ended_) return false;
  }
  return true;
}

bool RawConnection::bytes_within(std::chrono::milliseconds limit) {
  if (!received_.empty()) return true;
  receive(std::chrono::steady_clock::now() + limit);
  return !received_.empty();
}

std::string raw_request(std::string_view method, std::string_view target, const std::optional<std::string>& key,
                        const std::optional<std::string>& body) {
  std::string request = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n", method, target);
  if (key) request += fmt::format("Authorization: Bearer {}\r\n", *key);
  if (body) request += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", body->size());
  request += "\r\n";
  if (body) request += *body;
  return request;
}

}  // namespace qbh::testing
