#pragma once
// The relay service's one HTTP client: its base address, read once per run, and a small pool of
// curl handles that every relay command shares, so that sequential commands reuse one kept-alive
// connection (and its TLS session) while commands that overlap each get a handle of their own.
#include "core/http_client.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qbh::api {

// The largest reply body read: the service's largest records (resource bundles) are far smaller,
// and a parsed body takes many times its size in memory.
inline constexpr std::size_t kMaxReplyBytes = 4U << 20U;

struct RelayClientSettings {
  // One request from connecting to the last byte of the reply's body.
  std::chrono::milliseconds total_timeout{30'000};
  // Handles kept for later commands; overlapping commands beyond this many use handles that are
  // dropped after their request.
  std::size_t max_idle_handles = 4;
  // A longer body is refused as it arrives (or when its Content-Length announces it).
  std::size_t max_reply_bytes = kMaxReplyBytes;
};

inline constexpr const char* kNetworkError = "Network error: {}";
// Why a body was not read: the limit in bytes.
inline constexpr const char* kReplyTooLarge = "the reply's body is larger than {} bytes";

// QUILLBARROW_API_URL as it stands (an empty value included) when it is set and valid UTF-8, else
// the built-in origin. Read anew at each call.
std::string read_api_base_url();

// A reply as far as the command wanted it: the status always, the body only when asked for.
struct Reply {
  int status = 0;
  // The whole body, or why it could not be read (time limit, broken connection, over the size
  // limit); none when the body was not wanted.
  std::optional<Result<std::string>> body;
};

// Whether a reply of this status is read further than its head.
using BodyWanted = bool (*)(int status);

class RelayClient {
 public:
  explicit RelayClient(std::string base_url, RelayClientSettings settings = {});
  ~RelayClient();
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  const std::string& base_url() const { return base_url_; }

  // Sends the request and waits for the reply's head, then for its body when `wanted` says so.
  // Fails with "Network error: {}" when no head arrived: the address is refused (plain http to
  // another machine) or invalid, or the connection, TLS or the time limit failed first. Safe to call
  // from many threads at once.
  Result<Reply> send(const http::Request& request, BodyWanted wanted);

 private:
  std::unique_ptr<http::Client> take_handle();
  void give_back(std::unique_ptr<http::Client> handle);

  const std::string base_url_;
  const RelayClientSettings settings_;
  http::ClientOptions handle_options_;
  std::mutex idle_mutex_;
  std::vector<std::unique_ptr<http::Client>> idle_;
};

// The base address of this run: read at the first call, the same text afterwards.
const std::string& api_base_url();
// The client of this run, created at the first call with the run's base address; concurrent first
// calls wait for the one creation.
RelayClient& api_http_client();

}  // namespace qbh::api
