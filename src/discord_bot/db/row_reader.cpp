/*
 * Turns single cells of a result row into null, value or unreadable, leaving it to the templates
 * in the header to apply each column's rule. Only the column lookup returns an error directly.
 */
#include "discord_bot/db/row_reader.hpp"

#include "core/json_parse.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <string_view>

namespace qbh::discord_bot {

namespace {
constexpr const char* kNoSuchColumn = "no column found for name: {}";
constexpr const char* kNotUtf8 = "error occurred while decoding column \"{}\": {}";
}  // namespace

Result<int> column_index(const sqlcipher::Statement& row, const char* name) {
  for (int column = 0; column < row.column_count(); ++column) {
    // The match is exact, including case, and the first of several equal names wins.
    if (row.column_name(column) == name) return column;
  }
  return make_error(kNoSuchColumn, name);
}

Cell<std::string> text_cell(const sqlcipher::Statement& row, int column) {
  if (row.column_type(column) == sqlcipher::ColumnType::null) return {};
  auto text = row.text(column);
  if (!text) return {CellState::unreadable, {}, text.error()};
  // SQLite does not check the encoding of stored text, so it is checked here, before the text can
  // reach the JSON output.
  if (auto valid = utf8::validate(*text); !valid) {
    return {CellState::unreadable, {}, fmt::format(kNotUtf8, row.column_name(column), valid.error())};
  }
  return {CellState::value, std::move(*text), {}};
}

Cell<std::int32_t> integer_cell(const sqlcipher::Statement& row, int column) {
  if (row.column_type(column) == sqlcipher::ColumnType::null) return {};
  auto number = row.integer32(column);
  if (!number) return {CellState::unreadable, 0, number.error()};
  return {CellState::value, *number, {}};
}

std::vector<std::string> json_string_list(const std::string& text) {
  auto parsed = json_parse::parse(text);
  if (!parsed || !parsed->is_array()) return {};
  // True for an empty array too, which gives an empty list; one non-string item discards the whole
  // list.
  const bool all_strings = std::all_of(parsed->begin(), parsed->end(), [](const Json& item) { return item.is_string(); });
  if (!all_strings) return {};
  std::vector<std::string> list;
  list.reserve(parsed->size());
  for (const auto& item : *parsed) list.push_back(item.get<std::string>());
  return list;
}

}  // namespace qbh::discord_bot
