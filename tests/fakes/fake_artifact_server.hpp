#pragma once
// A loopback stand-in for the artifact host: the channel's listing page, archives, error statuses,
// redirect chains, bodies without a declared length, slow and stalled bodies. Answers are scripted
// per path; every request is recorded. Bound to 127.0.0.1 on a free port; when it goes, every
// pause or stall inside a handler is cut short.
#include "support/loopback_http_server.hpp"
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace qbh::testing {

struct ArtifactRoute {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  // The body goes out with chunked transfer coding: no declared length.
  bool chunked = false;
  // The body goes out in blocks of this size, with the pause before every block after the first.
  std::size_t block_bytes = 64 * 1024;
  std::chrono::milliseconds block_pause{0};
  // Before the head goes out.
  std::chrono::milliseconds delay{0};
  // After this many body bytes the server goes silent (the connection stays open).
  std::optional<std::size_t> stall_after;
  // After this many body bytes the server drops the connection.
  std::optional<std::size_t> cut_after;

  static ArtifactRoute page(std::string html, std::string content_type = "text/html; charset=utf-8");
  static ArtifactRoute archive(std::string bytes);
  static ArtifactRoute status_only(int status);
  static ArtifactRoute redirect(std::string location, int status = 302);
};

struct ArtifactRequest {
  std::string path;
  std::map<std::string, std::string> headers;
};

class FakeArtifactServer {
 public:
  FakeArtifactServer();
  ~FakeArtifactServer();
  FakeArtifactServer(const FakeArtifactServer&) = delete;
  FakeArtifactServer& operator=(const FakeArtifactServer&) = delete;

  int port() const { return http_.port(); }
  // "http://127.0.0.1:<port>", without a trailing "/".
  std::string base_url() const;
  std::string url(std::string_view path) const;
  // The channel's listing page: the base address followed by the platform's channel path.
  std::string listing_path() const;
  std::string listing_url() const;

  // Replaces the answer for requests to exactly this path; unscripted paths answer 404.
  void route(const std::string& path, ArtifactRoute route);
  void set_listing(std::string html);
  // Redirects "<prefix>/<count>" to "<prefix>/<count - 1>" and so on, "<prefix>/1" to `target`;
  // answers the first path, from which `count` redirects lead to the target.
  std::string redirect_chain(const std::string& prefix, int count, const std::string& target);

  std::vector<ArtifactRequest> requests() const;
  std::vector<ArtifactRequest> requests_to(std::string_view path) const;

  // A listing page in the artifact host's layout: a table with one row per link.
  static std::string listing_page(const std::vector<std::string>& hrefs);
  // `size` bytes that begin with the platform's archive signature.
  static std::string archive_bytes(std::size_t size);
  // A 40-digit commit hash made of one repeated digit.
  static std::string commit_hash(char digit = 'a');

 private:
  // Sleeps up to `limit`; false when the server is stopping.
  bool pause(std::chrono::milliseconds limit);
  // Waits until the server stops.
  void hang();


  mutable std::mutex mutex_;
  std::map<std::string, ArtifactRoute> routes_;
  std::vector<ArtifactRequest> requests_;
  // Last, so it stops before anything its handlers use goes away.
  LoopbackHttpServer http_;
};

}  // namespace qbh::testing
