#pragma once
// A loopback stand-in for the update service: answers scripted per path, records every request.
// Bound to 127.0.0.1 on a free port; stopped (and any pause inside a handler cut short) when it goes.
#include "support/loopback_http_server.hpp"
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace qbh::testing {

struct FakeAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  // Before the head goes out.
  std::chrono::milliseconds delay{0};
  // With a chunk size the body goes out in pieces of that size (with a Content-Length), with the
  // pause before every piece after the first.
  std::size_t chunk_size = 0;
  std::chrono::milliseconds chunk_pause{0};
  // With a chunk size: no Content-Length, the body in chunked transfer encoding.
  bool without_length = false;
  // With a chunk size: this many filler bytes, made as they go out, take the place of `body`.
  std::uint64_t filler_bytes = 0;

  static FakeAnswer no_content();
  static FakeAnswer json(std::string body);
  static FakeAnswer package(std::string bytes);
  static FakeAnswer status_only(int status);
  static FakeAnswer redirect(std::string location, int status = 302);
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  std::map<std::string, std::string> headers;
};

class FakeUpdateServer {
 public:
  FakeUpdateServer();
  ~FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  int port() const { return http_.port(); }
  // "http://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const;

  // Replaces the answer for requests to exactly this path; unscripted paths answer 404.
  void answer(const std::string& path, FakeAnswer answer);
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;

 private:
  // Sleeps up to `limit`; false when the server is stopping.
  bool pause(std::chrono::milliseconds limit);


  mutable std::mutex mutex_;
  std::map<std::string, FakeAnswer> answers_;
  std::vector<RecordedRequest> requests_;
  // Last, so it stops before anything its handlers use goes away.
  LoopbackHttpServer http_;
};

// The application's update check, for tests that start the application: it hears "no update" from
// a fake on loopback (every path answers 204) instead of going out. For the scope of this object.
class NoUpdateEndpoint {
 public:
  NoUpdateEndpoint();
  ~NoUpdateEndpoint();
  NoUpdateEndpoint(const NoUpdateEndpoint&) = delete;
  NoUpdateEndpoint& operator=(const NoUpdateEndpoint&) = delete;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace qbh::testing
