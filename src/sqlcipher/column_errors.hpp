#pragma once
// The texts of a column that cannot be read as the kind asked for, for statements and copied rows.
namespace qbh::sqlcipher {

inline constexpr const char* kMismatchedColumn =
    "error occurred while decoding column \"{}\": mismatched types; the value is {} where {} was expected";
inline constexpr const char* kOutOfRange = "error occurred while decoding column \"{}\": {} does not fit {}";

}  // namespace qbh::sqlcipher
