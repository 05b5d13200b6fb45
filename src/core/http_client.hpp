#pragma once
// HTTP client over libcurl: TLS always verified, http/https only, redirect caps, time-outs,
// cookies kept per client, streamed bodies.
#include "core/result.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::http {

// Standard reason phrase ("Not Found" for 404); empty for a code without one.
std::string_view reason_phrase(int status);
// "404 Not Found"; a code without a reason phrase reads "599 <unknown status code>".
std::string status_text(int status);

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // Overrides the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // of the final response after redirects
  std::string body;             // empty when the body was streamed
  std::string effective_url;
  // Case-insensitive look-up of the first header of that name.
  std::optional<std::string> header(std::string_view name) const;
  // Content-Length when the server sent one.
  std::optional<std::uint64_t> content_length() const;
};

// The status code of a status line as the server sent it ("HTTP/1.1 404 Not Found"), or 0.
int status_of_line(std::string_view status_line);
// One header line as it arrived ("Name: value\r\n") added to `headers`: a line that starts with a
// space or tab continues the previous value, a blank line or one without a colon adds nothing.
void add_header_line(std::vector<Header>& headers, std::string_view line);

// A floor under the transfer speed: slower than `bytes_per_second` on average over `window` fails.
struct LowSpeedLimit {
  long bytes_per_second = 1;
  std::chrono::seconds window{60};
};

// The stall error texts, so callers can recognise them: nothing at all arrived, or the answer
// stopped arriving part-way.
inline constexpr const char* kNothingArrived = "the server sent nothing for {} s";
inline constexpr const char* kTransferStalled = "the transfer stalled (no data for {} s)";

// Asked before a redirect is followed: the address that answered it and the Location it sent. An
// error ends the transfer with that error's text, before the redirect's target is contacted.
using RedirectCheck = std::function<Result<void>(std::string_view from, std::string_view location)>;

struct ClientOptions {
  // Redirects followed at most; 0 means redirects are answered as they are.
  long max_redirects = 10;
  std::chrono::milliseconds connect_timeout{30'000};
  // Whole-transfer limit; none by default.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Abort when not one byte (of the head or the body) arrives for this long; none by default. The
  // error is kNothingArrived or kTransferStalled with the limit in seconds. curl looks in about once
  // a second while nothing arrives, so a stall is noticed within a second after the limit.
  std::optional<std::chrono::milliseconds> stall_timeout;
  // Abort when the transfer stays below the floor; none by default. The error is curl's
  // "Operation too slow. ..." text.
  std::optional<LowSpeedLimit> low_speed;
  bool keep_cookies = false;
  std::string user_agent = "QuillBarrow-Host/1.1.14";
  // The URL's path goes out as written: no "/./" or "/../" folded away, so a path built from
  // encoded segments reaches the server exactly as built.
  bool path_as_is = false;
  // Redirects may only lead to https addresses, for requests whose headers or body must never
  // travel in the clear.
  bool https_redirects_only = false;
  // Each hop of a redirect chain checked before it is taken; none takes every hop curl allows.
  RedirectCheck redirect_check;
  // curl's receive buffer: the most one read from the connection takes, and the largest piece the
  // body handler is given. None keeps curl's default (16 KiB), plenty for pages and API answers.
  std::optional<long> receive_buffer_bytes;
};

// Called once the final response's status and headers are known, before any of its body arrives;
// false aborts the transfer.
using HeadHandler = std::function<bool(const Response& head)>;
// Called for each piece of the body; false aborts the transfer.
using DataHandler = std::function<bool(std::string_view chunk)>;

// One connection-reusing client. Not for concurrent use from several threads.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // The whole body is collected into Response::body. Transport failures are errors with curl's
  // description; any HTTP status is a response.
  Result<Response> send(const Request& request);
  // The body goes to `on_data` instead. An abort by a handler is the error "transfer aborted".
  Result<Response> send_streaming(const Request& request, const HeadHandler& on_head, const DataHandler& on_data);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qbh::http
