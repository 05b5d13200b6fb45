#pragma once
// Downloads from outside hosts: https anywhere, plain http only to this computer, every redirect hop
// checked against the same rule and capped, the body streamed to the caller chunk by chunk.
#include "core/http_client.hpp"
#include "core/result.hpp"
#include "core/unique_fd.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qbh::download {

inline constexpr int kMaxRedirects = 10;
// Large bodies are read in pieces of this size, the most curl takes (CURL_MAX_READ_SIZE): a tenth
// of the reads and file writes of curl's default for the same bytes.
inline constexpr long kReceiveBufferBytes = 512L * 1024L;

// localhost, 127.0.0.0/8 and [::1].
bool is_loopback_host(std::string_view host);

// The address as curl reads it, when the rule allows it: https anywhere, plain http only on this
// computer. For requests that follow no redirects or check each hop themselves.
Result<std::string> check_address(std::string_view url);

// Where a redirect from the address `from` to `location` (resolved against `from`) leads, when a
// request whose headers or body must not travel in the clear may take it: the rule of
// check_address, and from https only to https. For clients that let curl follow the hops.
Result<std::string> check_redirect(std::string_view from, std::string_view location);

// Header values with bytes outside printable ASCII (tabs allowed) count as empty.
bool is_printable_header(std::string_view value);

// A Content-Type that is printable and contains "text/html" (case as written): an error page.
bool announces_html(const http::Response& head);

// Writes every byte, retrying short writes; the error is the system's description.
Result<void> write_all(int fd, std::string_view data);

// The file's first `count` bytes; none when it can't be opened or holds fewer.
std::optional<std::vector<std::uint8_t>> leading_bytes(const std::filesystem::path& file, std::size_t count);

// The limits every large download runs under instead of a whole-transfer time limit (a slow line
// must still be able to finish): the connection time-out, the stall watch (not one byte for this
// long) and a low speed floor held for a long time. Tests shorten them.
struct TransferLimits {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds stall_timeout{60'000};
  http::LowSpeedLimit low_speed{.bytes_per_second = 1024, .window = std::chrono::seconds(300)};

  // The client options with these limits and no whole-transfer limit.
  void apply_to(http::ClientOptions& options) const;
};

// A download's file, written under a temporary name beside its destination ("<name>.part-XXXXXXXX")
// and renamed over the destination only by commit(); in every other case it is removed, so a failed
// download never leaves a partial file that looks like a finished one, nor touches an older file.
class PartialFile {
 public:
  // Refuses a destination that is a folder ("Is a directory (os error 21)") or any other entry that
  // is not a regular file; the error is the system's description of the cause.
  static Result<PartialFile> create(const std::filesystem::path& dest, mode_t mode);

  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&& other) noexcept;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile();

  const std::filesystem::path& path() const { return partial_; }
  const std::filesystem::path& destination() const { return dest_; }
  Result<void> write(std::string_view chunk);
  // Flushes to disk and closes, reporting late write errors; the file keeps its temporary name.
  Result<void> finish();
  // finish(), then the rename over the destination.
  Result<void> commit();

 private:
  PartialFile() = default;
  void discard();
  std::filesystem::path dest_;
  std::filesystem::path partial_;
  UniqueFd fd_;
  bool committed_ = false;
};

// Where a fetch stopped.
enum class Stage {
  address,  // the address, a redirect's target or the number of hops was refused
  request,  // no final answer arrived: the transport failed before the head
  body,     // the transport failed while the body was being received
  handler,  // a handler refused; the message is its own, unchanged
};

struct Failure {
  Stage stage = Stage::request;
  std::string message;
  // When the last request went out, so callers can tell a host that never answered.
  std::chrono::steady_clock::time_point hop_started{};
};

struct GuardedRequest {
  std::string url;
  std::vector<http::Header> headers;
  // Its max_redirects is ignored: hops are followed here, one by one, so each address is checked.
  // Its receive buffer is kReceiveBufferBytes unless set.
  http::ClientOptions client{};
  int max_redirects = kMaxRedirects;
};

// The final answer's head (redirects already followed); an error refuses it and ends the transfer.
using HeadCheck = std::function<Result<void>(const http::Response& head)>;
// Each chunk of the body as it arrives; an error ends the transfer.
using ChunkSink = std::function<Result<void>(std::string_view chunk)>;

// Fetches `request.url`, following 301/302/303/307/308 answers with a Location (resolved against the
// answering address) up to `max_redirects` times. None when the whole body was handed over.
std::optional<Failure> fetch(const GuardedRequest& request, const HeadCheck& on_head, const ChunkSink& on_data);

}  // namespace qbh::download
