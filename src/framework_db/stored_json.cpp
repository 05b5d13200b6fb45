#include "framework_db/stored_json.hpp"

#include "core/json_parse.hpp"

namespace qbh::framework_db {

namespace {
constexpr const char* kBadCharacterColumn = "Failed to read {} of character '{}': the stored text is not JSON ({})";
}

std::string compact_text(const SortedJson& value) {
  return value.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

SortedJson config_value(std::string_view stored) {
  auto parsed = json_parse::parse_sorted(stored);
  if (!parsed) return SortedJson(std::string(stored));
  return std::move(*parsed);
}

SortedJson grades_value(std::string_view stored) {
  auto parsed = json_parse::parse_sorted(stored);
  if (!parsed) return SortedJson::array();
  return std::move(*parsed);
}

Result<SortedJson> character_column_value(std::string_view stored, std::string_view column, std::string_view citizenid) {
  auto parsed = json_parse::parse_sorted(stored);
  if (!parsed) return make_error(kBadCharacterColumn, column, citizenid, parsed.error());
  return std::move(*parsed);
}

}  // namespace qbh::framework_db
