#pragma once
// A loopback stand-in for the maker's web service (the relay API and the update endpoint), on
// 127.0.0.1 and a free port. Every request is recorded with its method, path, headers and body;
// each route answers what a test scripts: status, headers and body, a late head, a body that starts
// late or trickles in, and the fake counts the connections it accepts.
#include "core/json.hpp"
#include "support/loopback_http_server.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qbh::testing {

struct FakeAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  // Before the head goes out.
  std::chrono::milliseconds delay{0};
  // After the head, before the first byte of the body.
  std::chrono::milliseconds body_delay{0};
  // With a chunk size the body goes out in pieces of that size (with a Content-Length), with the
  // pause before every piece after the first.
  std::size_t chunk_size = 0;
  std::chrono::milliseconds chunk_pause{0};
  // The body goes out this many times over, made as it is sent (a large reply costs the fake no
  // memory).
  std::size_t body_repeats = 1;
  // Sent chunked, without a Content-Length.
  bool chunked = false;

  static FakeAnswer no_content();
  static FakeAnswer json(std::string body);
  static FakeAnswer json_value(const Json& value, int status = 200);
  static FakeAnswer package(std::string bytes);
  static FakeAnswer status_only(int status);
  static FakeAnswer redirect(std::string location, int status = 302);
  static FakeAnswer text(int status, std::string body, std::string content_type = "text/plain");
  // The relay service's envelopes: {"success": true, "data": ...} and {"success": false, "error": ...}.
  static FakeAnswer envelope(const Json& data, int status = 200);
  static FakeAnswer failure(const Json& error, int status = 400);
};

struct RecordedRequest {
  std::string method;
  std::string path;    // as sent, without the query: percent-escapes are left as they came
  std::string target;  // as sent: path and query
  std::map<std::string, std::string> headers;
  std::string body;
  int remote_port = 0;  // tells the connections apart

  // The header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

class FakeRelayService {
 public:
  // Another address than loopback is for tests inside a network namespace of their own.
  explicit FakeRelayService(std::string address = LoopbackHttpServer::kLoopbackAddress);
  ~FakeRelayService();
  FakeRelayService(const FakeRelayService&) = delete;
  FakeRelayService& operator=(const FakeRelayService&) = delete;

  int port() const { return http_.port(); }
  // "http://127.0.0.1:<port>" (or the address given)
  std::string base_url() const;
  // "http://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const;

  // The answer for requests to exactly this path, any method. The path as sent (escapes and all)
  // is looked up first, then its decoded form.
  void answer(const std::string& path, FakeAnswer answer);
  // The same for one method only; it goes before an answer for any method.
  void answer(const std::string& method, const std::string& path, FakeAnswer answer);
  // What unscripted requests get; 404 without a body unless set.
  void answer_unscripted(FakeAnswer answer);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  // Connections accepted so far.
  std::size_t connections() const { return connections_.load(); }

 private:
  FakeAnswer scripted(const std::string& method, std::initializer_list<std::string> paths) const;
  // Sleeps up to `limit`; false when the server is stopping.
  bool pause(std::chrono::milliseconds limit);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, FakeAnswer> answers_;  // by (method or "", path)
  std::optional<FakeAnswer> unscripted_;
  std::vector<RecordedRequest> requests_;
  std::atomic<std::size_t> connections_{0};
  // Last, so it stops before anything its handlers use goes away.
  LoopbackHttpServer http_;
};

}  // namespace qbh::testing
