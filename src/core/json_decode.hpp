#pragma once
// Strict conversion of JSON values into typed values. Failures carry a reason in the style users of
// the command layer see: "invalid type: integer `5`, expected a string", "invalid value: integer
// `70000`, expected u16", "missing field `theme`".
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qbh::json_decode {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Json& value);
Error invalid_type(const Json& found, std::string_view expected);
Error invalid_value(const Json& found, std::string_view expected);

template <typename T, typename Enable = void>
struct Decoder;

template <typename T>
Result<T> decode(const Json& value) {
  return Decoder<T>::decode(value);
}

template <>
struct Decoder<Json> {
  static Result<Json> decode(const Json& value) { return value; }
};

template <>
struct Decoder<std::string> {
  static Result<std::string> decode(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
  }
};

template <>
struct Decoder<bool> {
  static Result<bool> decode(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
  }
};

template <>
struct Decoder<double> {
  static Result<double> decode(const Json& value) {
    if (!value.is_number()) return invalid_type(value, "f64");
    return value.get<double>();
  }
};

template <typename T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
}

// Integers of a fixed width: a JSON integer inside the type's range; floats are refused.
template <typename T>
struct Decoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Result<T> decode(const Json& value) {
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value(value, integer_name<T>());
      return static_cast<T>(n);
    }
    if (value.is_number_integer()) {
      const auto n = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (n < 0) return invalid_value(value, integer_name<T>());
        if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return invalid_value(value, integer_name<T>());
      } else {
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return invalid_value(value, integer_name<T>());
      }
      return static_cast<T>(n);
    }
    return invalid_type(value, integer_name<T>());
  }
};

// A null counts as absent.
template <typename T>
struct Decoder<std::optional<T>> {
  static Result<std::optional<T>> decode(const Json& value) {
    if (value.is_null()) return std::optional<T>{};
    auto inner = Decoder<T>::decode(value);
    if (!inner) return std::move(inner).take_error();
    return std::optional<T>{std::move(*inner)};
  }
};

template <typename T>
struct Decoder<std::vector<T>> {
  static Result<std::vector<T>> decode(const Json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
      auto item = Decoder<T>::decode(element);
      if (!item) return std::move(item).take_error();
      out.push_back(std::move(*item));
    }
    return out;
  }
};

template <typename T>
struct Decoder<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> decode(const Json& value) {
    if (!value.is_object()) return invalid_type(value, "a map");
    std::map<std::string, T> out;
    for (const auto& [key, element] : value.items()) {
      auto item = Decoder<T>::decode(element);
      if (!item) return std::move(item).take_error();
      out.emplace(key, std::move(*item));
    }
    return out;
  }
};

// Records: a type with `static Result<T> from_json(const Json&)`, usually written with RecordReader.
template <typename T>
struct Decoder<T, std::void_t<decltype(T::from_json(std::declval<const Json&>()))>> {
  static Result<T> decode(const Json& value) { return T::from_json(value); }
};

// Reads the members of one record. The first failure is kept and later reads are skipped, so a
// record's from_json reads its members in order and checks `error()` once at the end.
class RecordReader {
 public:
  RecordReader(const Json& value, std::string_view record_name);

  template <typename T>
  T required(const char* key) {
    if (failure_) return T{};
    const auto found = find(key);
    if (found == nullptr) {
      failure_ = make_error("missing field `{}`", key);
      return T{};
    }
    return take<T>(*found);
  }

  // Absent or null members are empty.
  template <typename T>
  std::optional<T> optional(const char* key) {
    if (failure_) return std::nullopt;
    const auto found = find(key);
    if (found == nullptr) return std::nullopt;
    return take<std::optional<T>>(*found);
  }

  // Set when the value was not an object or a member failed.
  const std::optional<Error>& error() const { return failure_; }

 private:
  const Json* find(const char* key) const;

  template <typename T>
  T take(const Json& member) {
    auto decoded = Decoder<T>::decode(member);
    if (!decoded) {
      failure_ = std::move(decoded).take_error();
      return T{};
    }
    return std::move(*decoded);
  }

  const Json& value_;
  std::optional<Error> failure_;
};

}  // namespace qbh::json_decode
