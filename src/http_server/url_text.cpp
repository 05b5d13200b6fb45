/*
 * Cuts a request's target at its first "?" and decodes percent escapes. The path and query are
 * views into the target, while decoded text is returned in new strings. parse_query() splits
 * before it decodes, so an escaped "&" or "=" stays inside its name or value.
 */
#include "http_server/url_text.hpp"

#include "core/utf8.hpp"

#include <algorithm>

namespace qbh::http_server {

namespace {
constexpr int kHexBase = 16;
constexpr std::size_t kEscapeLength = 3;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_component(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Two characters must follow: in "a%4" the "%" at 1 needs 4 characters of text, there are 3,
    // and it is copied as it is. "%41" gives 4 * 16 + 1 = 65, "A".
    if (c == '%' && i + kEscapeLength <= text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * kHexBase + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}
}  // namespace

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view query_of(std::string_view target) {
  const auto mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

std::string percent_decode(std::string_view text) { return decode_component(text, false); }

std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start <= query.size()) {
    // Without another "&" find() gives npos, and the minimum is the end of the text; `start` then
    // passes the size and ends the loop.
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      const std::string_view name = pair.substr(0, equals);
      // "a" and "a=" both give an empty value; "a=b=c" gives "b=c".
      const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
      values[utf8::to_lossy(decode_component(name, true))] = utf8::to_lossy(decode_component(value, true));
    }
    start = end + 1;
  }
  return values;
}

}  // namespace qbh::http_server
