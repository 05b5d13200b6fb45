/*
 * Words the reasons for failed conversions and holds the non-template half of the record reader,
 * whose look-ups the header's templates decode.
 */
#include "core/json_decode.hpp"

#include <fmt/format.h>

namespace qbh::json_decode {

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // Kept apart from the signed case so that numbers above the int64 range, such as
    // 18446744073709551615, print unchanged.
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string:
      // dump() supplies the quotes and escapes, and throws if the text is not valid UTF-8.
      return fmt::format("string {}", value.dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

Error invalid_type(const Json& found, std::string_view expected) {
  return make_error("invalid type: {}, expected {}", describe(found), expected);
}

// For the right type out of range: 300 read as u8 gives "invalid value: integer `300`, expected
// u8".
Error invalid_value(const Json& found, std::string_view expected) {
  return make_error("invalid value: {}, expected {}", describe(found), expected);
}

RecordReader::RecordReader(const Json& value, std::string_view record_name) : value_(value) {
  // With the failure set here, required() and optional() return before any look-up.
  if (!value_.is_object()) failure_ = invalid_type(value_, fmt::format("struct {}", record_name));
}

const Json* RecordReader::find(const char* key) const {
  const auto it = value_.find(key);
  // Points into the caller's JSON, which must outlive the reader; a null member still yields a
  // pointer.
  return it == value_.end() ? nullptr : &*it;
}

}  // namespace qbh::json_decode
