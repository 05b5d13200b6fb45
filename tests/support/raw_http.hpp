#pragma once
// A loopback HTTP connection for tests of a server's framing: bytes go out exactly as given, in one
// write or a byte at a time, and replies are read back as they come, so pipelining, refusals,
// interim answers and closes can all be seen.
#include "core/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::testing {

struct RawReply {
  int status = 0;  // 0: none came (closed or timed out)
  std::map<std::string, std::string> fields;  // names in lower case
  std::string body;
  std::string header(const std::string& lower_case_name) const;
};

class RawConnection {
 public:
  // Connects to 127.0.0.1:`port`; connected() tells whether it worked.
  explicit RawConnection(std::uint16_t port);

  bool connected() const { return fd_.valid(); }
  // Sends all of `bytes` in one write where the kernel takes it; false once the peer is gone.
  bool send(std::string_view bytes);
  // One reply: the status line, the fields and a body of Content-Length bytes (none when
  // `head_only`, as for HEAD). Status 0 when the connection closed or nothing whole came in time.
  RawReply read_reply(std::chrono::milliseconds limit = std::chrono::seconds(15), bool head_only = false);
  // Whether the server closed the connection within the limit; bytes that come first are kept for
  // read_reply.
  bool closed_within(std::chrono::milliseconds limit);
  // Whether anything at all came within the limit (without waiting for a whole reply).
  bool bytes_within(std::chrono::milliseconds limit);
  void close() { fd_.reset(); }

 private:
  // Waits up to `limit` for more bytes; false at the end of the stream or the limit.
  bool receive(std::chrono::steady_clock::time_point deadline);

  UniqueFd fd_;
  std::string received_;
  bool ended_ = false;
};

// "GET /x HTTP/1.1" with Host and, when given, Authorization and a JSON body, ready to send.
std::string raw_request(std::string_view method, std::string_view target, const std::optional<std::string>& key = std::nullopt,
                        const std::optional<std::string>& body = std::nullopt);

}  // namespace qbh::testing
