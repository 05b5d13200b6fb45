/*
 * Finds a cell by comparing column names; the text it answers is a view into these rows and must
 * not outlive them.
 */
#include "discord_bot/migration/legacy_cell.hpp"

namespace qbh::discord_bot {

LegacyCell LegacyRows::cell(std::size_t row, std::string_view column) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name != column) continue;
    const auto& value = rows.at(row).at(i);
    return LegacyCell{columns[i].kind, value ? std::optional<std::string_view>(*value) : std::nullopt};
  }
  return LegacyCell{LegacyColumnKind::other, std::nullopt};
}

}  // namespace qbh::discord_bot
