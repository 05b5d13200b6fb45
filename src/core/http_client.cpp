#include "core/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <mutex>
#include <utility>

namespace qbh::http {

namespace {

constexpr const char* kAllowedProtocols = "http,https";
constexpr const char* kSecureProtocols = "https";
constexpr int kFirstFinalStatus = 200;
constexpr int kFirstRedirectStatus = 300;
constexpr int kLastRedirectStatus = 399;
constexpr std::string_view kAbortedMessage = "transfer aborted";
constexpr long kVerifyHostStrict = 2;  // curl's value for "the name must match the certificate"
using Clock = std::chrono::steady_clock;

struct ReasonEntry {
  int status;
  std::string_view phrase;
};

// IANA HTTP status code registry, plus 418 which the registry keeps only as "(Unused)".
constexpr std::array kReasonPhrases{
    ReasonEntry{100, "Continue"},
    ReasonEntry{101, "Switching Protocols"},
    ReasonEntry{102, "Processing"},
    ReasonEntry{103, "Early Hints"},
    ReasonEntry{200, "OK"},
    ReasonEntry{201, "Created"},
    ReasonEntry{202, "Accepted"},
    ReasonEntry{203, "Non-Authoritative Information"},
    ReasonEntry{204, "No Content"},
    ReasonEntry{205, "Reset Content"},
    ReasonEntry{206, "Partial Content"},
    ReasonEntry{207, "Multi-Status"},
    ReasonEntry{208, "Already Reported"},
    ReasonEntry{226, "IM Used"},
    ReasonEntry{300, "Multiple Choices"},
    ReasonEntry{301, "Moved Permanently"},
    ReasonEntry{302, "Found"},
    ReasonEntry{303, "See Other"},
    ReasonEntry{304, "Not Modified"},
    ReasonEntry{305, "Use Proxy"},
    ReasonEntry{307, "Temporary Redirect"},
    ReasonEntry{308, "Permanent Redirect"},
    ReasonEntry{400, "Bad Request"},
    ReasonEntry{401, "Unauthorized"},
    ReasonEntry{402, "Payment Required"},
    ReasonEntry{403, "Forbidden"},
    ReasonEntry{404, "Not Found"},
    ReasonEntry{405, "Method Not Allowed"},
    ReasonEntry{406, "Not Acceptable"},
    ReasonEntry{407, "Proxy Authentication Required"},
    ReasonEntry{408, "Request Timeout"},
    ReasonEntry{409, "Conflict"},
    ReasonEntry{410, "Gone"},
    ReasonEntry{411, "Length Required"},
    ReasonEntry{412, "Precondition Failed"},
    ReasonEntry{413, "Payload Too Large"},
    ReasonEntry{414, "URI Too Long"},
    ReasonEntry{415, "Unsupported Media Type"},
    ReasonEntry{416, "Range Not Satisfiable"},
    ReasonEntry{417, "Expectation Failed"},
    ReasonEntry{418, "I'm a teapot"},
    ReasonEntry{421, "Misdirected Request"},
    ReasonEntry{422, "Unprocessable Entity"},
    ReasonEntry{423, "Locked"},
    ReasonEntry{424, "Failed Dependency"},
    ReasonEntry{425, "Too Early"},
    ReasonEntry{426, "Upgrade Required"},
    ReasonEntry{428, "Precondition Required"},
    ReasonEntry{429, "Too Many Requests"},
    ReasonEntry{431, "Request Header Fields Too Large"},
    ReasonEntry{451, "Unavailable For Legal Reasons"},
    ReasonEntry{500, "Internal Server Error"},
    ReasonEntry{501, "Not Implemented"},
    ReasonEntry{502, "Bad Gateway"},
    ReasonEntry{503, "Service Unavailable"},
    ReasonEntry{504, "Gateway Timeout"},
    ReasonEntry{505, "HTTP Version Not Supported"},
    ReasonEntry{506, "Variant Also Negotiates"},
    ReasonEntry{507, "Insufficient Storage"},
    ReasonEntry{508, "Loop Detected"},
    ReasonEntry{510, "Not Extended"},
    ReasonEntry{511, "Network Authentication Required"},
};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// RFC 9110 token characters: what a method or a header name may consist of.
bool is_token(std::string_view text) {
  constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kTokenSymbols.find(c) != std::string_view::npos;
  });
}

// CR, LF or NUL in a value would let it end the header line and smuggle in more headers.
bool is_safe_value(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos; }

// curl reads 0 as "no limit", so a limit is never passed as less than one unit.
long positive_count(std::int64_t count) { return static_cast<long>(std::max<std::int64_t>(count, 1)); }

void ensure_curl_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// The state of one transfer, shared with curl's callbacks.
struct Transfer {
  CURL* handle = nullptr;
  Response response;
  const HeadHandler* on_head = nullptr;  // null: collect the body
  const DataHandler* on_data = nullptr;
  const RedirectCheck* redirect_check = nullptr;  // null: every hop curl allows is taken
  bool follows_redirects = false;
  bool head_delivered = false;
  bool aborted = false;              // a handler asked to stop
  std::optional<std::string> fault;  // a handler or the body store failed
  std::optional<std::string> refused_redirect;  // the redirect check's reason
  // Stall watch: when a byte last arrived (or the transfer began), and whether any did.
  std::optional<std::chrono::milliseconds> stall_limit;
  Clock::time_point last_arrival = Clock::now();
  curl_off_t bytes_seen = 0;
  bool anything_arrived = false;
  bool stalled = false;

  void note_arrival() {
    last_arrival = Clock::now();
    anything_arrived = true;
  }

  void start_response(std::string_view status_line) {
    response.headers.clear();
    response.status = status_of_line(status_line);
  }

  // The Location of a redirect that curl is about to follow (any 3xx with a non-empty Location).
  std::optional<std::string> followed_location() const {
    if (!follows_redirects || response.status < kFirstRedirectStatus || response.status > kLastRedirectStatus) {
      return std::nullopt;
    }
    auto location = response.header("Location");
    if (!location || location->empty()) return std::nullopt;
    return location;
  }

  // Whether the header block that just ended belongs to the final response: not an interim 1xx,
  // and not a redirect that curl is about to follow.
  bool head_is_final() const { return response.status >= kFirstFinalStatus && !followed_location(); }

  // False when the check refuses the redirect whose head just ended; curl then never takes it.
  bool redirect_allowed() {
    if (redirect_check == nullptr || !*redirect_check) return true;
    const auto location = followed_location();
    if (!location) return true;
    const char* from = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &from) != CURLE_OK || from == nullptr) from = "";
    auto allowed = (*redirect_check)(from, *location);
    if (allowed) return true;
    refused_redirect = std::move(allowed).take_error().message;
    return false;
  }

  // Gives the stream handler the final status and headers; false when it wants to stop.
  bool deliver_head() {
    if (head_delivered || on_head == nullptr) return true;
    head_delivered = true;
    long code = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0) {
      response.status = static_cast<int>(code);
    }
    const char* url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
      response.effective_url = url;
    }
    return (*on_head)(response);
  }
};

// Exceptions must not unwind through curl's C frames: every callback stops them here.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer.note_arrival();
  try {
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      // A new status line: an earlier response was a redirect or an interim 1xx.
      transfer.start_response(line);
    } else if (line == "\r\n" || line == "\n") {
      // The head is complete: a stream handler hears of it now, not with the first body byte, so a
      // body that is slow to start is still known to follow a head.
      if (transfer.head_is_final() && !transfer.deliver_head()) {
        transfer.aborted = true;
        return 0;
      }
      if (!transfer.redirect_allowed()) return 0;
    } else {
      add_header_line(transfer.response.headers, line);
    }
    return length;
  } catch (const std::exception& error) {
    transfer.fault = error.what();
  } catch (...) {
    transfer.fault = "unknown failure while reading headers";
  }
  return 0;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer.note_arrival();
  try {
    if (!transfer.deliver_head()) {
      transfer.aborted = true;
      return 0;
    }
    const std::string_view chunk(data, length);
    if (transfer.on_data == nullptr) {
      transfer.response.body.append(chunk);
    } else if (!(*transfer.on_data)(chunk)) {
      transfer.aborted = true;
      return 0;
    }
    return length;
  } catch (const std::exception& error) {
    transfer.fault = error.what();
  } catch (...) {
    transfer.fault = "unknown failure while handling the body";
  }
  return 0;
}

// Called by curl about once a second even while nothing arrives, which is what a stall watch needs:
// curl's own low-speed check averages, so a trickle would keep it quiet.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.stall_limit) return 0;
  if (downloaded + uploaded != transfer.bytes_seen) {
    transfer.bytes_seen = downloaded + uploaded;
    transfer.last_arrival = Clock::now();
  }
  if (Clock::now() - transfer.last_arrival < *transfer.stall_limit) return 0;
  transfer.stalled = true;
  return 1;
}

}  // namespace

std::string_view reason_phrase(int status) {
  const auto* found = std::lower_bound(kReasonPhrases.begin(), kReasonPhrases.end(), status,
                                       [](const ReasonEntry& entry, int code) { return entry.status < code; });
  if (found == kReasonPhrases.end() || found->status != status) return {};
  return found->phrase;
}

std::string status_text(int status) {
  const std::string_view phrase = reason_phrase(status);
  if (phrase.empty()) return fmt::format("{} <unknown status code>", status);
  return fmt::format("{} {}", status, phrase);
}

int status_of_line(std::string_view status_line) {
  // "HTTP/1.1 404 Not Found" or "HTTP/2 200"
  const auto space = status_line.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view code = status_line.substr(space + 1, 3);
  // from_chars alone would take "-12" as a status.
  if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  int status = 0;
  const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
  if (ec != std::errc() || end != code.data() + code.size()) return 0;
  return status;
}

void add_header_line(std::vector<Header>& headers, std::string_view line) {
  line = std::string_view(line.data(), line.find_last_not_of("\r\n") + 1);
  if (line.empty()) return;  // the blank line that ends a header block
  if (line.front() == ' ' || line.front() == '\t') {
    // Obsolete line folding continues the previous header's value.
    // One space joins two non-empty parts, so the value stays trimmed like any other.
    const std::string_view more = trim(line);
    if (!headers.empty() && !more.empty()) {
      auto& value = headers.back().value;
      if (!value.empty()) value += ' ';
      value += more;
    }
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  headers.push_back(Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& entry : headers) {
    if (iequals(entry.name, name)) return entry.value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Response::content_length() const {
  const auto value = header("Content-Length");
  if (!value) return std::nullopt;
  const std::string_view digits = trim(*value);
  std::uint64_t length = 0;
  // from_chars takes no sign or spaces, so "-1", "+5" and "12 34" are all refused.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return length;
}

struct Client::Impl {
  explicit Impl(ClientOptions client_options) : options(std::move(client_options)) {
    ensure_curl_global_init();
    handle.reset(curl_easy_init());
    if (handle) configured = configure();
  }

  // The options that stay the same for every request of this client.
  Result<void> configure();
  Result<Response> perform(const Request& request, const HeadHandler* on_head, const DataHandler* on_data);

  ClientOptions options;
  EasyPtr handle;
  Result<void> configured = make_error("could not create a curl handle");
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
};

// Set once, not per request: curl_easy_reset() in this libcurl loses (leaks) the cookie file list,
// and re-enabling the cookie engine before each request would grow it.
Result<void> Client::Impl::configure() {
  CURL* curl = handle.get();
  // Refuse to run at all rather than fall back to curl's much wider default protocol set.
  if (curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kAllowedProtocols) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                       options.https_redirects_only ? kSecureProtocols : kAllowedProtocols) != CURLE_OK) {
    return make_error("this libcurl cannot be limited to http and https");
  }
  if (curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, kVerifyHostStrict) != CURLE_OK) {
    return make_error("this libcurl cannot verify TLS peers");
  }
  const long redirects = std::max(options.max_redirects, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A proxy's answer to CONNECT is not the server's head.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (options.path_as_is) curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, redirects > 0 ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, redirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, positive_count(options.connect_timeout.count()));
  if (options.low_speed) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, std::max(options.low_speed->bytes_per_second, 1L));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, positive_count(options.low_speed->window.count()));
  }
  if (options.receive_buffer_bytes) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, *options.receive_buffer_bytes);
  if (options.stall_timeout) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  // An empty file name turns on the in-memory cookie engine without reading any file.
  if (options.keep_cookies) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body_data);
  return success();
}

Result<Response> Client::Impl::perform(const Request& request, const HeadHandler* on_head, const DataHandler* on_data) {
  if (!configured) return make_error(std::string(configured.error()));
  if (!is_token(request.method)) return make_error("invalid HTTP method \"{}\"", request.method);

  SlistPtr header_list;
  const auto append = [&header_list](const std::string& line) {
    // On failure curl leaves the list as it was, still owned by header_list.
    curl_slist* head = curl_slist_append(header_list.get(), line.c_str());
    if (head == nullptr) return false;
    static_cast<void>(header_list.release());
    header_list.reset(head);
    return true;
  };
  bool caller_sets_expect = false;
  for (const auto& header : request.headers) {
    if (!is_token(header.name) || !is_safe_value(header.value)) {
      return make_error("invalid request header \"{}\"", header.name);
    }
    caller_sets_expect = caller_sets_expect || iequals(header.name, "Expect");
    // "Name:" would make curl drop the header; "Name;" is how it sends an empty value.
    if (!append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
      return make_error("out of memory building request headers");
    }
  }
  // Without this curl asks larger bodies for "100 Continue" and waits a second on servers that ignore it.
  if (!caller_sets_expect && !append("Expect:")) return make_error("out of memory building request headers");

  CURL* curl = handle.get();
  error_buffer[0] = '\0';

  Transfer transfer;
  transfer.handle = curl;
  transfer.on_head = on_head;
  transfer.on_data = on_data;
  transfer.redirect_check = &options.redirect_check;
  transfer.stall_limit = options.stall_timeout;
  transfer.follows_redirects = options.max_redirects > 0;

  // Everything an earlier request may have set is set again, so nothing carries over.
  const auto timeout = request.timeout ? request.timeout : options.total_timeout;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout ? positive_count(timeout->count()) : 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

  // HTTPGET also clears NOBODY and any earlier POST state.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);

  const std::string& method = request.method;
  const bool is_head = method == "HEAD";
  const bool is_post = method == "POST";
  if (is_head) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" && !is_post) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // POST is left to curl so that a 301/302/303 continues as GET, as browsers do.
  if (!is_head && (!request.body.empty() || is_post || method == "PUT" || method == "PATCH")) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  }

  const CURLcode code = curl_easy_perform(curl);
  // Nothing may point at this call's request or transfer once it returns.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);

  if (transfer.stalled) {
    // "60", or "0.2" for the short limits of tests.
    const std::string seconds = fmt::format("{:g}", std::chrono::duration<double>(*transfer.stall_limit).count());
    if (!transfer.anything_arrived) return make_error(fmt::runtime(kNothingArrived), seconds);
    return make_error(fmt::runtime(kTransferStalled), seconds);
  }
  if (transfer.refused_redirect) return make_error(std::move(*transfer.refused_redirect));
  if (transfer.aborted) return make_error(std::string(kAbortedMessage));
  if (transfer.fault) return make_error("{}: {}", kAbortedMessage, *transfer.fault);
  if (code != CURLE_OK) {
    if (error_buffer[0] != '\0') return make_error(std::string(error_buffer.data()));
    return make_error(std::string(curl_easy_strerror(code)));
  }

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  const char* url = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
    transfer.response.effective_url = url;
  }

  // A response without a body (HEAD, 204, empty) still announces its head to the stream handler.
  try {
    if (!transfer.deliver_head()) return make_error(std::string(kAbortedMessage));
  } catch (const std::exception& error) {
    return make_error("{}: {}", kAbortedMessage, error.what());
  } catch (...) {
    return make_error("{}: unknown failure in the head handler", kAbortedMessage);
  }
  return std::move(transfer.response);
}

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Result<Response> Client::send(const Request& request) {
  if (!impl_) return make_error("the HTTP client was moved from");
  return impl_->perform(request, nullptr, nullptr);
}

Result<Response> Client::send_streaming(const Request& request, const HeadHandler& on_head,
                                        const DataHandler& on_data) {
  if (!impl_) return make_error("the HTTP client was moved from");
  // An empty handler is treated as one that accepts everything.
  const HeadHandler head = on_head ? on_head : HeadHandler([](const Response&) { return true; });
  const DataHandler data = on_data ? on_data : DataHandler([](std::string_view) { return true; });
  return impl_->perform(request, &head, &data);
}

}  // namespace qbh::http
