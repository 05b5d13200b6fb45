// Rows of the legacy MariaDB bot tables as the one-time copy reads them. The input is one cell a
// line, its first byte the kind of its column ('i' integer, 't' text, 'd' date-time, 'o' anything
// else, 'n' NULL), the rest the value as the server sent it. Cell N goes to column N of each of the
// nine tables; columns past the last cell are missing.
#include "core/utf8.hpp"
#include "discord_bot/migration/legacy_tables.hpp"
#include "discord_bot/migration/legacy_values.hpp"
#include "support/fuzz_support.hpp"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace qbh::fuzz {

namespace {

namespace bot = qbh::discord_bot;

constexpr std::size_t kDateTimeLength = 19;
const bot::ConfigIdMap kConfigIds = {{7, 1}, {9, 2}};

bot::LegacyColumnKind kind_of(char tag) {
  switch (tag) {
    case 'i':
      return bot::LegacyColumnKind::integer;
    case 't':
      return bot::LegacyColumnKind::text;
    case 'd':
      return bot::LegacyColumnKind::date_time;
    default:
      return bot::LegacyColumnKind::other;
  }
}

void check_date_time(std::string_view raw) {
  const auto read = bot::legacy_date_time(bot::LegacyCell{bot::LegacyColumnKind::date_time, raw});
  if (!read) return;
  const std::size_t size = read->size();
  require(size == kDateTimeLength || size == kDateTimeLength + 4 || size == kDateTimeLength + 7 ||
              size == kDateTimeLength + 10,
          "a date-time has no fraction or 3, 6 or 9 digits of it");
  require(read->compare(0, kDateTimeLength, raw.substr(0, kDateTimeLength)) == 0, "the date and time stay as sent");
  if (size > kDateTimeLength) {
    const std::string fraction = read->substr(kDateTimeLength + 1);
    require(fraction.find_first_not_of('0') != std::string::npos, "a zero fraction is left out");
  }
}

void check_table(const bot::LegacyTable& table, const std::vector<bot::LegacyColumn>& columns,
                 const std::vector<std::optional<std::string>>& values) {
  bot::LegacyRows rows;
  for (std::size_t i = 0; i < columns.size() && i < table.fields.size(); ++i) {
    rows.columns.push_back({table.fields[i].name, columns[i].kind});
  }
  rows.rows.emplace_back(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rows.columns.size()));
  const auto read = bot::legacy_row_values(table, rows, 0, kConfigIds);
  if (!read) return;
  const std::string_view write = table.write;
  require(read->values.size() == static_cast<std::size_t>(std::count(write.begin(), write.end(), '?')),
          "a row binds every parameter of its write");
  for (const auto& value : read->values) {
    if (const auto* text = std::get_if<std::string>(&value)) require(utf8::is_valid(*text), "texts are UTF-8");
    require(!std::holds_alternative<double>(value), "no value is a real");
  }
}

}  // namespace

void target_legacy_rows(Input input) {
  std::vector<bot::LegacyColumn> columns;
  std::vector<std::optional<std::string>> values;
  const std::string_view text = as_text(input);
  if (!text.empty()) {
    for (const auto line : split_all(text, "\n")) {
      const char tag = line.empty() ? 'n' : line.front();
      const std::string_view raw = line.empty() ? line : line.substr(1);
      columns.push_back({"", kind_of(tag)});
      values.push_back(tag == 'n' ? std::nullopt : std::optional<std::string>(raw));
      if (tag != 'n') check_date_time(raw);
    }
  }
  for (const auto& table : bot::legacy_tables()) check_table(table, columns, values);
}

}  // namespace qbh::fuzz
