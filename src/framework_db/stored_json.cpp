/*
 * Reads JSON kept as text and writes it into replies, with a different answer to unparsable text
 * per kind of column: a plain string, an empty array or an error. The append functions copy text
 * that is already canonical and otherwise parse and rewrite it.
 */
#include "framework_db/stored_json.hpp"

#include "core/json_parse.hpp"
#include "framework_db/json_text.hpp"

namespace qbh::framework_db {

namespace {
constexpr const char* kBadCharacterColumn = "Failed to read {} of character '{}': the stored text is not JSON ({})";
}

std::string compact_text(const SortedJson& value) {
  // Indent -1 means no line breaks or spaces; the replace handler keeps invalid UTF-8 from
  // throwing.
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

void append_config_value(std::string& out, std::string_view stored) {
  if (json_text::is_canonical(stored)) {
    out += stored;
    return;
  }
  // Non-canonical JSON is rewritten, so `[1, 2]` becomes `[1,2]`; text that is not JSON, such as
  // `ar`, is written as a quoted string.
  auto parsed = json_parse::parse_sorted(stored);
  if (!parsed) {
    json_text::append_string(out, stored);
    return;
  }
  out += compact_text(*parsed);
}

void append_grades(std::string& out, std::string_view stored) {
  if (json_text::is_canonical(stored)) {
    out += stored;
    return;
  }
  out += compact_text(grades_value(stored));
}

Result<void> append_character_column(std::string& out, std::string_view stored, std::string_view column,
                                     std::string_view citizenid) {
  if (json_text::is_canonical(stored)) {
    out += stored;
    return success();
  }
  // Parsed before anything is appended, so a failure here leaves `out` unchanged.
  auto value = character_column_value(stored, column, citizenid);
  if (!value) return std::move(value).take_error();
  out += compact_text(*value);
  return success();
}

}  // namespace qbh::framework_db
