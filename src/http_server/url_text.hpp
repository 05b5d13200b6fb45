#pragma once
// Text taken from a request's target: its path and query, percent-decoded segments, and the query
// string as names and values.
#include <map>
#include <string>
#include <string_view>

namespace qbh::http_server {

// The path part of a target ("/a/b?x" -> "/a/b").
std::string_view path_of(std::string_view target);
// The query part without "?" (empty when there is none).
std::string_view query_of(std::string_view target);

// "%XX" sequences become their bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// "a=1&b=x+y": names to values, "+" read as a space and "%XX" decoded (invalid UTF-8 replaced);
// a repeated name keeps its last value.
std::map<std::string, std::string> parse_query(std::string_view query);

}  // namespace qbh::http_server
