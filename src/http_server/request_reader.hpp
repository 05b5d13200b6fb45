#pragma once
// Requests read off a connection's bytes by HTTP/1.1's message framing (RFC 9112), Beast's parser
// underneath. Refused with 400: anything that is not a well-formed HTTP/1.0 or 1.1 request (bare LF
// line ends among it), two different Content-Length values, Transfer-Encoding beside
// Content-Length, a Transfer-Encoding other than `chunked` alone, and Transfer-Encoding from an
// HTTP/1.0 client; each leaves the body's length in doubt, so the connection must end with the
// answer. Refused with 431: a head over its limit in bytes or fields; with 413: a body over its limit.
#include "http_server/request.hpp"
#include "http_server/settings.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qbh::http_server {

enum class Refusal {
  none,
  bad_framing,     // 400
  head_too_large,  // 431
  body_too_large,  // 413
};

struct ReaderLimits {
  std::size_t max_head_bytes = kMaxHeadBytes;
  std::size_t max_fields = kMaxHeaderFields;
  std::size_t max_body_bytes = 0;
};

class RequestReader {
 public:
  enum class State {
    head,     // the head is not whole yet
    body,     // the head is read; the body follows
    done,     // the request is whole
    refused,  // see refusal()
  };

  explicit RequestReader(ReaderLimits limits);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Reads what it can of `data`, which begins with the first byte not used yet, and answers how many
  // bytes it used. An incomplete head uses none: the caller keeps the bytes and offers them again
  // with more. It stops once the head is read, once the request is whole, and at a refusal.
  std::size_t feed(std::string_view data);

  State state() const { return state_; }
  Refusal refusal() const { return refusal_; }
  // What was wrong with a refused request, in a few words.
  const std::string& refusal_text() const { return refusal_text_; }

  // Known once the head is read: the announced body is over the limit (the next feed refuses it).
  bool body_over_limit() const;
  // From now on the body's bytes are read and dropped (a request answered from its head alone).
  void drop_body();
  // The head asked for "100 Continue" before the client sends its body.
  bool expects_continue() const;

  // The request as read so far: the head once it is read, the body once it is whole.
  Request& request() { return request_; }
  // Ready for the next request on the same connection.
  void restart();

 private:
  class Parser;

  std::size_t refuse(Refusal refusal, std::string text, std::size_t used);
  bool bare_line_feed(std::string_view data);

  ReaderLimits limits_;
  Request request_;
  std::unique_ptr<Parser> parser_;
  State state_ = State::head;
  Refusal refusal_ = Refusal::none;
  std::string refusal_text_;
  std::size_t head_bytes_ = 0;  // of the head, used already
  std::size_t scanned_ = 0;     // of the bytes offered, looked at for bare LFs
};

}  // namespace qbh::http_server
