/*
 * Reads signed decimal numbers and paging values from URL text, leaving defaults in place where a
 * value cannot be used.
 */
#include "framework_server/url_text.hpp"

#include <charconv>

namespace qbh::framework_server {

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // from_chars takes a leading "-" but no "+", so the plus is removed by hand. That would let
  // "+-5" through as -5 and needs its own test; a lone "+" is empty by now.
  if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text left over, as in "12a", fails just like a number out of range.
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
