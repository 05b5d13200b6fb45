#pragma once
// The texts of a column that cannot be read as the kind asked for, for statements and copied rows.
#include "core/result.hpp"

#include <cstdint>
#include <limits>
#include <string_view>

namespace qbh::sqlcipher {

inline constexpr const char* kMismatchedColumn =
    "error occurred while decoding column \"{}\": mismatched types; the value is {} where {} was expected";
inline constexpr const char* kOutOfRange = "error occurred while decoding column \"{}\": {} does not fit {}";

// A column's integer as a 32-bit one, or the out-of-range error naming the column.
inline Result<std::int32_t> narrow_to_int32(std::int64_t value, std::string_view column) {
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return make_error(kOutOfRange, column, value, "a 32-bit integer");
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace qbh::sqlcipher
