#pragma once
// A reply as a service gives it, and its head as it goes on the wire: the status line, the date,
// the body's type and length, `Allow` where set, and `Connection` when the connection ends or an
// HTTP/1.0 client keeps it.
#include <string>
#include <string_view>

namespace qbh::http_server {

struct Reply {
  int status = 200;
  std::string content_type;  // empty: no body
  std::string body;
  std::string allow;         // the Allow field of a 405
};

inline constexpr const char* kPlainTextContentType = "text/plain; charset=utf-8";

// The statuses our servers answer with.
namespace status {
inline constexpr int ok = 200;
inline constexpr int created = 201;
inline constexpr int bad_request = 400;
inline constexpr int unauthorized = 401;
inline constexpr int forbidden = 403;
inline constexpr int not_found = 404;
inline constexpr int method_not_allowed = 405;
inline constexpr int payload_too_large = 413;
inline constexpr int unsupported_media_type = 415;
inline constexpr int unprocessable = 422;
inline constexpr int header_fields_too_large = 431;
inline constexpr int internal_error = 500;
}  // namespace status

// The interim answer to "Expect: 100-continue", sent before the body is read.
inline constexpr std::string_view kContinueHead = "HTTP/1.1 100 Continue\r\n\r\n";

struct HeadOptions {
  bool close = false;             // the connection ends after this reply
  bool http10_keep_alive = false; // an HTTP/1.0 client asked to keep the connection
};

// The reply's head up to and including the empty line. Content-Length is always the body's length,
// also for the answer to a HEAD request, which then goes without its body.
std::string reply_head(const Reply& reply, const HeadOptions& options);

// "OK", "Not Found"...; "Unknown" for a status without a phrase of ours.
std::string_view reason_phrase(int status);

Reply plain_text(int status, std::string text);

}  // namespace qbh::http_server
