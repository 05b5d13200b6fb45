/*
 * Turns text and JSON into Discord ids and ids back into JSON strings, with parse() as the one
 * gate for text.
 */
#include "discord/snowflake.hpp"

#include "core/json_decode.hpp"

#include <charconv>

namespace qbh::discord {

std::optional<Snowflake> Snowflake::parse(std::string_view text) {
  // Rejects empty text and a leading sign or space before the conversion starts.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit without an error, so "12a" is caught by the end check;
  // 18446744073709551616 is caught as out of range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return Snowflake(value);
}

Result<Snowflake> Snowflake::from_json(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (auto id = parse(text)) return *id;
    return json_decode::invalid_value(value, "a Discord id");
  }
  // A negative or fractional number falls through to the type error.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return Snowflake(value.get<std::uint64_t>());
  }
  return json_decode::invalid_type(value, "a Discord id");
}

Json ids_to_json(const std::vector<Snowflake>& ids) {
  Json list = Json::array();
  for (const auto& id : ids) list.push_back(id.str());
  return list;
}

}  // namespace qbh::discord
