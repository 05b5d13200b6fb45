// A response head as the HTTP client reads it: lines as they arrive (each given its "\n" back),
// status lines starting a new head as after a redirect; then the header look-up and Content-Length
// that downloads size their progress and caps by, and the waits Discord's rate-limit headers announce.
#include "core/http_client.hpp"
#include "discord/rate_limiter.hpp"
#include "support/fuzz_support.hpp"

#include <algorithm>
#include <chrono>
#include <string>

namespace qbh::fuzz {

namespace {

constexpr std::string_view kSpace = " \t\r\n";
constexpr int kLargestStatus = 999;

bool is_trimmed(std::string_view text) {
  return text.empty() || (kSpace.find(text.front()) == std::string_view::npos &&
                          kSpace.find(text.back()) == std::string_view::npos);
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
  return out;
}

void check_content_length(const http::Response& response) {
  const auto length = response.content_length();
  if (!length) return;
  const auto value = response.header("Content-Length");
  require(value.has_value(), "a length comes from a Content-Length header");
  std::string_view digits(*value);
  digits.remove_prefix(std::min(digits.find_first_not_of(kSpace), digits.size()));
  digits.remove_suffix(digits.size() - (digits.find_last_not_of(kSpace) + 1));
  require(!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }),
          "a length is read from digits alone");
  const auto significant = std::min(digits.find_first_not_of('0'), digits.size() - 1);
  require(std::to_string(*length) == digits.substr(significant), "a length is the number its digits write");
}

// A day, the longest wait a header may announce, and a millisecond more for the rounding up.
constexpr std::chrono::milliseconds kLongestAnnouncedWait = std::chrono::hours(24) + std::chrono::milliseconds(1);

void check_waits(const http::Response& response) {
  for (const auto& header : response.headers) {
    if (const auto wait = discord::seconds_to_wait(header.value)) {
      require(*wait >= std::chrono::milliseconds(0) && *wait <= kLongestAnnouncedWait, "a wait is a day at most");
    }
  }
  const discord::RestLimits limits;
  const auto wait = discord::capped_wait(response.header("Retry-After"), std::chrono::seconds(1), limits);
  require(wait >= std::chrono::milliseconds(0) && wait <= limits.max_wait, "a capped wait is never longer than the cap");
}

}  // namespace

void target_http_head(Input input) {
  http::Response response;
  for (const auto line : split_all(as_text(input), "\n")) {
    const std::string arrived = std::string(line) + "\n";
    if (arrived.starts_with("HTTP/")) {
      response.headers.clear();
      response.status = http::status_of_line(arrived);
      require(response.status >= 0 && response.status <= kLargestStatus, "a status has at most three digits");
    } else {
      http::add_header_line(response.headers, arrived);
    }
  }
  for (const auto& header : response.headers) {
    require(is_trimmed(header.name) && is_trimmed(header.value), "names and values carry no surrounding space");
    require(header.name.find(':') == std::string::npos, "a name ends at the first colon");
    require(header.value.find('\n') == std::string::npos, "a value holds no line break");
  }
  if (!response.headers.empty()) {
    const auto& first = response.headers.front();
    require(response.header(upper(first.name)) == first.value, "names are looked up in any case");
  }
  check_content_length(response);
  check_waits(response);
}

}  // namespace qbh::fuzz
