#include "core/path_segment.hpp"

#include "core/encoding.hpp"

namespace qbh::url {

Result<std::string> path_segment(std::string_view value) {
  if (value.empty()) return make_error("the value must not be empty");
  if (value == "." || value == "..") return make_error("\"{}\" would step out of its place in the route", value);
  return encoding::percent_encode(value);
}

}  // namespace qbh::url
