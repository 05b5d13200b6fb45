/*
 * Builds a reply's head as text from the status line, a date cached per thread and the fields the
 * reply calls for. The body is only measured here, not appended to the head.
 */
#include "http_server/reply.hpp"

#include <fmt/format.h>

#include <ctime>

namespace qbh::http_server {

namespace {

constexpr std::size_t kHeadReserve = 192;
constexpr std::size_t kDateLength = 29;  // "Sun, 06 Nov 1994 08:49:37 GMT"

// The Date value, formatted once a second per thread.
std::string_view http_date() {
  // Differs from any current time, so a thread's first call formats the text; later calls within
  // the same second reuse it.
  thread_local std::time_t formatted_for = -1;
  thread_local char text[kDateLength + 1] = {};
  const std::time_t now = std::time(nullptr);
  if (now != formatted_for) {
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    formatted_for = now;
  }
  // Points into this thread's buffer, which a later call on the thread may overwrite, so the view
  // is to be used up before then.
  return std::string_view(text, kDateLength);
}

}  // namespace

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

std::string reply_head(const Reply& reply, const HeadOptions& options) {
  std::string head;
  // Room set aside up front to spare reallocations while the pieces are appended; a longer head
  // still fits, since the string grows.
  head.reserve(kHeadReserve + reply.content_type.size() + reply.allow.size());
  auto out = std::back_inserter(head);
  fmt::format_to(out, "HTTP/1.1 {} {}\r\nDate: {}\r\n", reply.status, reason_phrase(reply.status), http_date());
  if (!reply.content_type.empty()) fmt::format_to(out, "Content-Type: {}\r\n", reply.content_type);
  // Written for an empty body too, as `Content-Length: 0`, which tells the client that nothing
  // follows the head.
  fmt::format_to(out, "Content-Length: {}\r\n", reply.body.size());
  if (!reply.allow.empty()) fmt::format_to(out, "Allow: {}\r\n", reply.allow);
  // `close` wins when both options are set. With neither, no Connection field is written, as
  // HTTP/1.1 connections persist by default.
  if (options.close) {
    head += "Connection: close\r\n";
  } else if (options.http10_keep_alive) {
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
  return head;
}

Reply plain_text(int status, std::string text) { return Reply{status, kPlainTextContentType, std::move(text), {}}; }

}  // namespace qbh::http_server
