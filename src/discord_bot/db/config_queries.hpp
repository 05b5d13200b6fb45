#pragma once
// The bot configuration row: read the first row, change some of its columns.
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/db/records.hpp"

#include <optional>

namespace qbh::discord_bot {

inline constexpr const char* kGetBotConfigFailed = "Failed to get bot config: {}";
inline constexpr const char* kUpdateBotConfigFailed = "Failed to update bot config: {}";

// None when the table is empty.
Result<std::optional<BotConfig>> get_bot_config(BotDbPool& pool);

// One UPDATE of the first row setting the present fields and `updated_at`; nothing runs when no
// field is present, and an empty table is left empty (success either way).
Result<void> update_bot_config(BotDbPool& pool, const BotConfigUpdate& update);

}  // namespace qbh::discord_bot
