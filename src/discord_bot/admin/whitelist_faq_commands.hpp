#pragma once
// What the interface's whitelist and FAQ commands do on the bot database. They touch nothing else:
// no role is given or taken and nothing is posted, whether the bot runs or not. The running bot's
// FAQ replies work from a cache these changes do not empty.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/db/whitelist_queries.hpp"

namespace qbh::discord_bot {

// The entries as rows, newest first; with a filter only the rows of exactly that status.
Result<Json> discord_bot_get_whitelist(BotDbPool& pool, const std::optional<std::string>& status_filter);

// Answers the id of the row written: the new one, or the user's own when the user had a row.
Result<std::int32_t> discord_bot_add_whitelist_entry(BotDbPool& pool, const WhitelistUpsert& entry);

Result<void> discord_bot_update_whitelist_entry(BotDbPool& pool, std::int32_t id,
                                                const std::optional<std::string>& status,
                                                std::optional<bool> quiz_passed,
                                                const std::optional<std::string>& deny_reason);

Result<void> discord_bot_delete_whitelist_entry(BotDbPool& pool, std::int32_t id);

// The active entries as rows, most used first.
Result<Json> discord_bot_get_faq_entries(BotDbPool& pool);

// Triggers are stored as given: not trimmed, not lower-cased, an empty list accepted.
Result<std::int32_t> discord_bot_add_faq_entry(BotDbPool& pool, const std::vector<std::string>& triggers,
                                               const std::string& response_ar,
                                               const std::optional<std::string>& response_en);

Result<void> discord_bot_update_faq_entry(BotDbPool& pool, std::int32_t id,
                                          const std::optional<std::vector<std::string>>& triggers,
                                          const std::optional<std::string>& response_ar,
                                          const std::optional<std::string>& response_en);

Result<void> discord_bot_delete_faq_entry(BotDbPool& pool, std::int32_t id);

}  // namespace qbh::discord_bot
