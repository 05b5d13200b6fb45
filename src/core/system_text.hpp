#pragma once
// Text handed to the system as a path, a program argument or an environment value. The system reads
// such text up to its first NUL byte, so a NUL inside would silently cut it short ("a.txt\0.bak"
// would name "a.txt"): it is refused instead.
#include "core/json_decode.hpp"
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace qbh {

inline constexpr const char* kNulInSystemText = "{} holds a NUL byte, which no path or program argument can hold";

// `what` names the value in the error text ("the path", "argument 2").
Result<void> refuse_nul(std::string_view text, std::string_view what = "the path");

// A command argument that reaches the system: decodes like a string and refuses a NUL byte.
struct SystemText {
  std::string text;
  operator const std::string&() const& { return text; }  // NOLINT(google-explicit-constructor)
  operator std::string() && { return std::move(text); }  // NOLINT(google-explicit-constructor)
};

namespace json_decode {
template <>
struct Decoder<SystemText> {
  static Result<SystemText> decode(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    auto text = value.get<std::string>();
    if (text.find('\0') != std::string::npos) return invalid_value(value, "a text without NUL bytes");
    return SystemText{std::move(text)};
  }
};
}  // namespace json_decode

}  // namespace qbh
