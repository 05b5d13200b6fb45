#pragma once
// Keys for tunnel tests: 32 bytes of one value in base64, distinct per value and valid as WireGuard
// keys of either kind.
#include "core/encoding.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qbh::testing {

inline std::string test_key(std::uint8_t fill) { return encoding::base64_encode(std::vector<std::uint8_t>(32, fill)); }

}  // namespace qbh::testing
