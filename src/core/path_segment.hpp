#pragma once
// URL path segments built from values that came from elsewhere (ids, tokens, names). Each value
// becomes exactly one segment: every byte outside RFC 3986's unreserved set is percent-encoded, so a
// "/", "?", "#" or "%" inside cannot change the path, and the dot segments that a client or a server
// would fold away are refused.
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace qbh::url {

// "a b/c" gives "a%20b%2Fc". Unreserved: A-Z a-z 0-9 "-" "." "_" "~".
std::string percent_encode(std::string_view value);

// The encoded segment; "", "." and ".." are refused ("a path segment may not be empty" and the like).
Result<std::string> path_segment(std::string_view value);

}  // namespace qbh::url
