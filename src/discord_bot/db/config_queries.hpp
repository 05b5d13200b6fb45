#pragma once
// The bot configuration row: read the first row, change some of its columns, start it afresh; and
// the emptying of every bot table.
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/db/records.hpp"

#include <optional>
#include <string>

namespace qbh::discord_bot {

inline constexpr const char* kGetBotConfigFailed = "Failed to get bot config: {}";
inline constexpr const char* kUpdateBotConfigFailed = "Failed to update bot config: {}";
inline constexpr const char* kClearOldBotConfigFailed = "Failed to clear old bot config: {}";
inline constexpr const char* kCreateBotConfigFailed = "Failed to create bot config: {}";
inline constexpr const char* kDeleteFaqEntriesFailed = "Failed to delete FAQ entries: {}";
inline constexpr const char* kDeleteQuizAttemptsFailed = "Failed to delete quiz attempts: {}";
inline constexpr const char* kDeleteQuizQuestionsFailed = "Failed to delete quiz questions: {}";
inline constexpr const char* kDeleteQuizConfigFailed = "Failed to delete quiz config: {}";
inline constexpr const char* kDeleteWhitelistFailed = "Failed to delete whitelist: {}";
inline constexpr const char* kDeleteTicketsFailed = "Failed to delete tickets: {}";
inline constexpr const char* kDeletePendingJobActionsFailed = "Failed to delete pending job actions: {}";
inline constexpr const char* kDeleteRoleJobMappingsFailed = "Failed to delete role job mappings: {}";
inline constexpr const char* kDeleteBotConfigFailed = "Failed to delete bot config: {}";

// None when the table is empty.
Result<std::optional<BotConfig>> get_bot_config(BotDbPool& pool);

// One UPDATE of the first row setting the present fields and `updated_at`; nothing runs when no
// field is present, and an empty table is left empty (success either way).
Result<void> update_bot_config(BotDbPool& pool, const BotConfigUpdate& update);

// Every row removed and one row inserted with only the guild id and the (sealed) token, every other
// column at its default. One immediate transaction: a failed insert keeps the old row, and two
// callers at once leave one row.
Result<void> replace_bot_config(BotDbPool& pool, const std::string& guild_id, const std::string& sealed_token);

// Deletes every row of the nine tables, one statement each, children before parents; the first
// failure ends it and the tables emptied before it stay empty.
Result<void> clear_bot_data(BotDbPool& pool);

}  // namespace qbh::discord_bot
