#pragma once
// URL path segments built from values that came from elsewhere (ids, tokens, names). Each value
// becomes exactly one segment, percent-encoded (`encoding::percent_encode`), so a "/", "?", "#" or
// "%" inside cannot change the path; the dot segments that a client or a server would fold away
// are refused, since encoding leaves them as they are.
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace qbh::url {

// The encoded segment; "", "." and ".." are refused ("a path segment may not be empty" and the like).
Result<std::string> path_segment(std::string_view value);

}  // namespace qbh::url
