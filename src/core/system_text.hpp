#pragma once
// Text handed to the system as a path, a program argument or an environment value. The system reads
// such text up to its first NUL byte, so a NUL inside would silently cut it short ("a.txt\0.bak"
// would name "a.txt"): it is refused instead. Where the place must be named whole, a relative path
// (one taken from whatever folder the process runs in) is refused too.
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

inline constexpr const char* kAbsolutePathExpected =
    "an absolute path (an empty or relative one would point into whatever folder the application runs in)";

// A path argument that has to name its place whole, such as a server folder the application writes
// into: system text that begins with "/".
struct AbsolutePath {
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

template <>
struct Decoder<AbsolutePath> {
  static Result<AbsolutePath> decode(const Json& value) {
    auto text = Decoder<SystemText>::decode(value);
    if (!text) return std::move(text).take_error();
    if (!text->text.starts_with('/')) return invalid_value(value, kAbsolutePathExpected);
    return AbsolutePath{std::move(text->text)};
  }
};
}  // namespace json_decode

}  // namespace qbh
