#include "framework_server/url_text.hpp"

#include "core/utf8.hpp"

#include <charconv>

namespace qbh::framework_server {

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

std::string percent_decode(std::string_view text) { return decode_component(text, false); }

std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      const std::string_view name = pair.substr(0, equals);
      const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
      values[utf8::to_lossy(decode_component(name, true))] = utf8::to_lossy(decode_component(value, true));
    }
    start = end + 1;
  }
  return values;
}

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Paging read_paging(std::string_view query) {
  Paging paging;
  const auto values = parse_query(query);
  if (const auto found = values.find("limit"); found != values.end()) {
    if (const auto limit = parse_decimal_i64(found->second)) paging.limit = *limit;
  }
  if (const auto found = values.find("offset"); found != values.end()) {
    if (const auto offset = parse_decimal_i64(found->second)) paging.offset = *offset;
  }
  return paging;
}

}  // namespace qbh::framework_server
