#pragma once
// Whitelist rows: one per Discord user who is whitelisted or has applied.
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/db/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kGetWhitelistEntryFailed = "Failed to get whitelist entry: {}";
inline constexpr const char* kGetWhitelistEntriesFailed = "Failed to get whitelist entries: {}";
inline constexpr const char* kCreateWhitelistEntryFailed = "Failed to create whitelist entry: {}";
inline constexpr const char* kUpdateWhitelistEntryFailed = "Failed to update whitelist entry: {}";
inline constexpr const char* kDeleteWhitelistEntryFailed = "Failed to delete whitelist entry: {}";
inline constexpr const char* kUpsertQuizPassFailed = "Failed to upsert quiz pass entry: {}";

struct WhitelistUpsert {
  std::string discord_id{};
  std::optional<std::string> discord_username{};
  std::vector<std::string> identifiers{};
  std::string status{};
  std::optional<std::string> added_by{};
};

Result<std::optional<WhitelistEntry>> get_whitelist_entry(BotDbPool& pool, const std::string& discord_id);

// Newest first (within one second, the later row first); with a status, only the rows of that status.
Result<std::vector<WhitelistEntry>> get_whitelist_entries(BotDbPool& pool, const std::optional<std::string>& status);

// Inserts the user's row with a fresh request id, or, when the user has one, replaces its user name,
// identifiers, status and added-by (NULL where absent) and keeps its id, request id, quiz flag, deny
// reason and creation time. Answers the id of the row inserted or updated. One immediate
// transaction, so concurrent writers (on this pool or another) cannot interleave.
Result<std::int32_t> upsert_whitelist_entry(BotDbPool& pool, const WhitelistUpsert& entry);

// Sets the given values and `updated_at`; nothing runs when none is given.
Result<void> update_whitelist_entry(BotDbPool& pool, std::int32_t id, const std::optional<std::string>& status,
                                    std::optional<bool> quiz_passed, const std::optional<std::string>& deny_reason);

Result<void> delete_whitelist_entry(BotDbPool& pool, std::int32_t id);

// A passed quiz: the member's row approved with `quiz_passed` set (added by "quiz", identifiers
// ["discord:{id}"] and a fresh request id when new; identifiers and request id kept otherwise).
// Answers the row's id.
Result<std::int32_t> upsert_whitelist_quiz_pass(BotDbPool& pool, const std::string& discord_id,
                                               const std::string& discord_username);

}  // namespace qbh::discord_bot
