/*
 * Refuses values that would vanish or move within a path, then leaves the rest to
 * percent-encoding.
 */
#include "core/path_segment.hpp"

#include "core/encoding.hpp"

namespace qbh::url {

Result<std::string> path_segment(std::string_view value) {
  if (value.empty()) return make_error("a path segment may not be empty");
  if (value == "." || value == "..") return make_error("a path segment may not be \"{}\"", value);
  return encoding::percent_encode(value);
}

}  // namespace qbh::url
