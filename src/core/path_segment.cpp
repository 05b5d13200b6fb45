#include "core/path_segment.hpp"

namespace qbh::url {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view value) {
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char raw : value) {
    const auto c = static_cast<unsigned char>(raw);
    if (is_unreserved(c)) {
      out.push_back(raw);
    } else {
      out.push_back('%');
      out.push_back(kHexDigits[c >> 4U]);
      out.push_back(kHexDigits[c & 0x0FU]);
    }
  }
  return out;
}

Result<std::string> path_segment(std::string_view value) {
  if (value.empty()) return make_error("a path segment may not be empty");
  // "." and ".." are unreserved, so encoding leaves them as they are; servers then fold them away.
  if (value == "." || value == "..") return make_error("a path segment may not be \"{}\"", value);
  return percent_encode(value);
}

}  // namespace qbh::url
