#pragma once
// Text taken from a request's URL: percent-decoded path parameters, the query string as names and
// values, and the paging parameters of the transaction lists.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::framework_server {

// "%XX" sequences become their bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// "a=1&b=x+y": names to values, "+" read as a space and "%XX" decoded (invalid UTF-8 replaced);
// a repeated name keeps its last value.
std::map<std::string, std::string> parse_query(std::string_view query);

// An optional "+" or "-", then one or more decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

struct Paging {
  std::int64_t limit = 50;
  std::int64_t offset = 0;
};

// `limit` and `offset` of the query; absent, empty or not a number keeps the default.
Paging read_paging(std::string_view query);

}  // namespace qbh::framework_server
