#pragma once
// UTF-8 validation and lossy conversion.
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace qbh::utf8 {

bool is_valid(std::string_view bytes);
// Error text describes the first invalid sequence, e.g.
// "invalid utf-8 sequence of 1 bytes from index 3" or "incomplete utf-8 byte sequence from index 5".
Result<void> validate(std::string_view bytes);
// Each maximal invalid subsequence becomes U+FFFD.
std::string to_lossy(std::string_view bytes);

}  // namespace qbh::utf8
