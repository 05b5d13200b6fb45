#pragma once
// Text taken from a request's URL: percent-decoded path parameters, the query string as names and
// values, and the paging parameters of the transaction lists.
#include "http_server/url_text.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace qbh::framework_server {

using http_server::parse_query;
using http_server::percent_decode;

// An optional "+" or "-", then one or more decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

struct Paging {
  std::int64_t limit = 50;
  std::int64_t offset = 0;
};

// `limit` and `offset` of the query; absent, empty or not a number keeps the default.
Paging read_paging(std::string_view query);

}  // namespace qbh::framework_server
