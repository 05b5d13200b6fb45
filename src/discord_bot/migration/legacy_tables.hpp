#pragma once
// The nine legacy tables as the copy walks them: the statement that reads each, the one that writes
// its rows into the bot database, and how each written value is read from the legacy row.
#include "core/result.hpp"
#include "discord_bot/migration/legacy_cell.hpp"
#include "sqlcipher/value.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace qbh::discord_bot {

enum class LegacyRule {
  required_text,
  required_int32,
  required_truth,
  optional_text,
  text_or_disabled,   // whitelist_mode
  truth_or_true,      // the configuration's is_active
  truth_or_false,     // quiz_passed
  int32_or_null,      // txadmin_port
  int32_or_zero,      // job_grade
  date_time_or_empty,
  date_time_or_null,
};

enum class LegacyLink {
  none,
  // The quiz configuration's own id: read, never written; its new id is remembered.
  config_id,
  // A question's configuration: written as the new id of that configuration, else 1.
  config_reference,
};

struct LegacyField {
  const char* name;
  LegacyRule rule;
  LegacyLink link = LegacyLink::none;
};

struct LegacyTable {
  const char* name;
  const char* read;
  const char* write;
  std::vector<LegacyField> fields;  // the read columns, the written ones in the write's order
  // For a write that ignores conflicts: counts the bot database's rows under the written row's unique
  // key (bound from the written values at `unique_key`). An ignored row whose key is not there was
  // refused for another reason (a check), not dropped as a duplicate.
  const char* find_unique = nullptr;
  std::vector<std::size_t> unique_key{};
};

// In copy order; the configuration first.
const std::vector<LegacyTable>& legacy_tables();

// Legacy quiz configuration ids to the bot database's new ones.
using ConfigIdMap = std::map<std::int32_t, std::int32_t>;

struct LegacyRowValues {
  std::vector<sqlcipher::Value> values;  // bound to the write in order
  std::optional<std::int32_t> old_config_id;
};

// Error: a required value that cannot be read (the row is not copied).
Result<LegacyRowValues> legacy_row_values(const LegacyTable& table, const LegacyRows& rows, std::size_t row,
                                          const ConfigIdMap& config_ids);

}  // namespace qbh::discord_bot
