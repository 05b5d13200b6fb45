#pragma once
// One value of a legacy row as the MariaDB server sent it (text protocol), with the kind of its
// column: what the readers of legacy values need, free of the client library.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::discord_bot {

// Character columns count as text only when they hold characters, not bytes (no binary strings).
enum class LegacyColumnKind { integer, text, date_time, other };

struct LegacyColumn {
  std::string name;
  LegacyColumnKind kind = LegacyColumnKind::other;
};

struct LegacyCell {
  LegacyColumnKind kind = LegacyColumnKind::other;
  std::optional<std::string_view> raw;  // none: NULL
};

struct LegacyRows {
  std::vector<LegacyColumn> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;

  // The cell of `column` in row `row`; a column the result lacks reads as a missing value.
  LegacyCell cell(std::size_t row, std::string_view column) const;
};

}  // namespace qbh::discord_bot
