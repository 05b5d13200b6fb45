#pragma once
// Legacy values read by the kind of their column: none when the value is NULL, of another kind, or
// does not read as that kind (text that is no UTF-8, an integer out of range, a malformed date).
#include "discord_bot/migration/legacy_cell.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qbh::discord_bot {

std::optional<std::string> legacy_text(const LegacyCell& cell);
// Any integer column, as a signed 32-bit value.
std::optional<std::int32_t> legacy_int32(const LegacyCell& cell);
// Any integer column: 0 is false, anything else (of any width) true.
std::optional<bool> legacy_truth(const LegacyCell& cell);
// A DATETIME or TIMESTAMP as "YYYY-MM-DD HH:MM:SS", then "." and 3, 6 or 9 digits of the fraction
// (as few as hold it) only when the fraction is not zero.
std::optional<std::string> legacy_date_time(const LegacyCell& cell);

}  // namespace qbh::discord_bot
