#pragma once
// FAQ entries for the auto-replies.
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/db/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kGetFaqEntriesFailed = "Failed to get FAQ entries: {}";
inline constexpr const char* kAddFaqEntryFailed = "Failed to add FAQ entry: {}";
inline constexpr const char* kUpdateFaqEntryFailed = "Failed to update FAQ entry: {}";
inline constexpr const char* kDeleteFaqEntryFailed = "Failed to delete FAQ entry: {}";
inline constexpr const char* kIncrementFaqHitFailed = "Failed to increment FAQ hit count: {}";

// The active entries, most used first.
Result<std::vector<FaqEntry>> get_active_faq_entries(BotDbPool& pool);

// Active, with no hits yet (the table's defaults). Answers the new row's id.
Result<std::int32_t> add_faq_entry(BotDbPool& pool, const std::vector<std::string>& triggers,
                                   const std::string& response_ar, const std::optional<std::string>& response_en);

// Sets the given values and `updated_at`; nothing runs when none is given. The hit count and the
// active flag stay as they are.
Result<void> update_faq_entry(BotDbPool& pool, std::int32_t id, const std::optional<std::vector<std::string>>& triggers,
                              const std::optional<std::string>& response_ar,
                              const std::optional<std::string>& response_en);

Result<void> delete_faq_entry(BotDbPool& pool, std::int32_t id);

// One more automatic answer given with the entry.
Result<void> increment_faq_hit(BotDbPool& pool, std::int32_t id);

}  // namespace qbh::discord_bot
