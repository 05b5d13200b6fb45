#include "http_server/request_reader.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#pragma GCC diagnostic pop

#include <limits>

namespace qbh::http_server {

namespace {

namespace http = boost::beast::http;
using boost::system::error_code;
using BeastText = boost::beast::string_view;

constexpr unsigned kHttp10 = 10;
constexpr unsigned kHttp11 = 11;
constexpr std::string_view kChunked = "chunked";
constexpr std::string_view kContinue = "100-continue";

constexpr const char* kUnsupportedVersion = "only HTTP/1.0 and HTTP/1.1 are served";
constexpr const char* kTransferEncodingFromHttp10 = "Transfer-Encoding in an HTTP/1.0 request";
constexpr const char* kUnsupportedTransferEncoding = "a Transfer-Encoding other than chunked";
constexpr const char* kTransferEncodingWithLength = "Transfer-Encoding beside Content-Length";
constexpr const char* kHeadTooLarge = "the head is over its limit";
constexpr const char* kBareLineFeed = "a line of the head ends in LF without CR";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Beast's tokenizer with our rules on top: the head's fields are counted and kept, the framing
// fields checked once the head is whole, and the body kept (or dropped) within its limit.
class RequestReader::Parser final : public http::basic_parser<true> {
 public:
  Parser(const ReaderLimits& limits, Request& request) : limits_(limits), request_(request) {
    header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.max_head_bytes, std::numeric_limits<std::uint32_t>::max())));
    // The limit is ours: Beast would refuse an over-long body before the head's own checks ran.
    body_limit(boost::none);
  }

  bool drop = false;
  bool over_limit = false;
  std::string problem;

 private:
  void on_request_impl(http::verb, BeastText method, BeastText target, int version, error_code& ec) override {
    if (version != static_cast<int>(kHttp10) && version != static_cast<int>(kHttp11)) {
      problem = kUnsupportedVersion;
      ec = http::error::bad_version;
      return;
    }
    request_.method.assign(method.data(), method.size());
    request_.target.assign(target.data(), target.size());
    request_.version = static_cast<unsigned>(version);
  }

  void on_response_impl(int, BeastText, int, error_code& ec) override { ec = http::error::bad_version; }

  void on_field_impl(http::field name, BeastText name_text, BeastText value, error_code& ec) override {
    if (++fields_ > limits_.max_fields) {
      ec = http::error::header_limit;
      return;
    }
    if (is_header_done()) return;  // a trailer field: counted, not kept
    if (name == http::field::content_length) content_length_ = true;
    if (name == http::field::transfer_encoding) note_transfer_encoding(std::string_view(value.data(), value.size()));
    request_.fields.push_back(Field{std::string(name_text.data(), name_text.size()), std::string(value.data(), value.size())});
  }

  void on_header_impl(error_code& ec) override {
    if (transfer_encoding_) {
      if (request_.version < kHttp11) problem = kTransferEncodingFromHttp10;
      else if (codings_ != 1 || !chunked_) problem = kUnsupportedTransferEncoding;
      else if (content_length_) problem = kTransferEncodingWithLength;
      if (!problem.empty()) {
        ec = http::error::bad_transfer_encoding;
        return;
      }
    }
    request_.keep_alive = keep_alive();
    // Known now, before the body: the head's checks decide what to answer.
    const auto length = content_length();
    over_limit = length && *length > limits_.max_body_bytes;
  }

  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length && !over_limit && !drop) request_.body.reserve(static_cast<std::size_t>(*length));
  }

  std::size_t on_body_impl(BeastText body, error_code& ec) override { return take(std::string_view(body.data(), body.size()), ec); }

  void on_chunk_header_impl(std::uint64_t, BeastText, error_code&) override {}

  std::size_t on_chunk_body_impl(std::uint64_t, BeastText body, error_code& ec) override {
    return take(std::string_view(body.data(), body.size()), ec);
  }

  void on_finish_impl(error_code&) override {}

  std::size_t take(std::string_view body, error_code& ec) {
    body_bytes_ += body.size();
    if (over_limit || body_bytes_ > limits_.max_body_bytes) {
      ec = http::error::body_limit;
      return 0;
    }
    if (!drop) request_.body.append(body);
    return body.size();
  }

  // Every coding of every Transfer-Encoding field counts: only one, `chunked`, frames a body we read.
  void note_transfer_encoding(std::string_view value) {
    transfer_encoding_ = true;
    std::size_t start = 0;
    while (start <= value.size()) {
      const std::size_t comma = std::min(value.find(',', start), value.size());
      const std::string_view coding = trim(value.substr(start, comma - start));
      if (!coding.empty()) {
        ++codings_;
        chunked_ = equals_ignoring_case(coding, kChunked);
      }
      start = comma + 1;
    }
  }

  const ReaderLimits& limits_;
  Request& request_;
  std::size_t fields_ = 0;
  std::size_t body_bytes_ = 0;
  bool content_length_ = false;
  bool transfer_encoding_ = false;
  std::size_t codings_ = 0;
  bool chunked_ = false;
};

RequestReader::RequestReader(ReaderLimits limits) : limits_(limits) { restart(); }

RequestReader::~RequestReader() = default;

void RequestReader::restart() {
  request_ = Request{};
  parser_ = std::make_unique<Parser>(limits_, request_);
  state_ = State::head;
  refusal_ = Refusal::none;
  refusal_text_.clear();
  scanned_ = 0;
  head_bytes_ = 0;
}

bool RequestReader::body_over_limit() const { return parser_->over_limit; }

void RequestReader::drop_body() {
  parser_->drop = true;
  request_.body.clear();
}

bool RequestReader::expects_continue() const {
  if (state_ != State::body || request_.version < kHttp11) return false;
  const auto expect = request_.header("Expect");
  return expect && equals_ignoring_case(trim(*expect), kContinue);
}

std::size_t RequestReader::refuse(Refusal refusal, std::string text, std::size_t used) {
  state_ = State::refused;
  refusal_ = refusal;
  refusal_text_ = std::move(text);
  return used;
}

// Beast refuses a bare LF only where it parses; a head that arrives in several reads is parsed
// once its empty line is there, which a head of bare LFs never has. So the new bytes are looked at
// here. What is offered always starts a line: Beast takes the request line whole or nothing.
bool RequestReader::bare_line_feed(std::string_view data) {
  for (; scanned_ < data.size(); ++scanned_) {
    if (data[scanned_] != '\n') continue;
    if (scanned_ == 0 || data[scanned_ - 1] != '\r') return true;
    const bool empty_line = scanned_ == 1 || (scanned_ >= 3 && data[scanned_ - 3] == '\r' && data[scanned_ - 2] == '\n');
    if (empty_line) {
      scanned_ = data.size();  // the head ends here; what follows is the body's
      return false;
    }
  }
  return false;
}

std::size_t RequestReader::feed(std::string_view data) {
  if (state_ == State::done || state_ == State::refused) return 0;
  if (state_ == State::body && parser_->over_limit) return refuse(Refusal::body_too_large, {}, 0);
  if (state_ == State::head && bare_line_feed(data)) return refuse(Refusal::bad_framing, kBareLineFeed, 0);
  std::size_t used = 0;
  while (used < data.size()) {
    error_code ec;
    const std::size_t n = parser_->put(boost::asio::const_buffer(data.data() + used, data.size() - used), ec);
    used += n;
    if (ec == http::error::need_more) break;
    if (ec == http::error::header_limit) return refuse(Refusal::head_too_large, kHeadTooLarge, used);
    if (ec == http::error::body_limit) return refuse(Refusal::body_too_large, {}, used);
    if (ec) return refuse(Refusal::bad_framing, parser_->problem.empty() ? ec.message() : parser_->problem, used);
    if (state_ == State::head && parser_->is_header_done()) {
      // Beast holds each part of the head to the limit; the limit is for the whole.
      if (head_bytes_ + used > limits_.max_head_bytes) return refuse(Refusal::head_too_large, kHeadTooLarge, used);
      parser_->eager(true);
      state_ = parser_->is_done() ? State::done : State::body;
      return used;
    }
    if (parser_->is_done()) {
      state_ = State::done;
      return used;
    }
    if (n == 0) break;
  }
  if (state_ == State::head) {
    // Beast may take the request line before the fields are whole: the next offer starts after it.
    if (head_bytes_ + data.size() > limits_.max_head_bytes) return refuse(Refusal::head_too_large, kHeadTooLarge, used);
    head_bytes_ += used;
    scanned_ -= std::min(scanned_, used);
  }
  return used;
}

}  // namespace qbh::http_server
