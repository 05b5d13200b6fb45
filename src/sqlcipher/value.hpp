#pragma once
// A value bound to a statement parameter. Statement text never carries values: every one is bound.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qbh::sqlcipher {

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

inline Value text(std::string_view value) { return Value(std::string(value)); }
inline Value integer(std::int64_t value) { return Value(value); }
inline Value null() { return Value(nullptr); }
inline Value optional_text(const std::optional<std::string>& value) {
  return value ? Value(*value) : Value(nullptr);
}
inline Value optional_integer(const std::optional<std::int64_t>& value) {
  return value ? Value(*value) : Value(nullptr);
}

}  // namespace qbh::sqlcipher
