#pragma once
// Emptying a guild before a template is laid out: a temporary channel takes over the guild's
// special channels, every channel goes, then every role below the bot's highest one that the bot
// does not hold itself. Raw REST calls, one after another, retried within capped waits; every step
// is best effort: what fails is logged, skipped and not counted.
#include "core/json.hpp"
#include "core/result.hpp"
#include "discord/rest_client.hpp"
#include "discord/route.hpp"
#include "discord/snowflake.hpp"
#include "discord_bot/admin/discord_rest.hpp"
#include "discord_bot/admin/guild_setup_timings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kTempChannelName = "quill-setup";

inline constexpr const char* kLogGetNetworkError = "[cleanup] GET {} network error: {}";
inline constexpr const char* kLogGetFailed = "[cleanup] GET {} failed with {}";
inline constexpr const char* kLogDeleteNetworkError = "[cleanup] DELETE {} network error: {}";
inline constexpr const char* kLogRateLimited = "[cleanup] Rate limited on {}, waiting {:.1f}s";
inline constexpr const char* kLogBucketExhausted = "[cleanup] Bucket exhausted, pre-waiting {:.1f}s";
inline constexpr const char* kLogDeleteRetrying = "[cleanup] DELETE {} got {}, retrying...";
inline constexpr const char* kLogDeleteFailed = "[cleanup] DELETE {} failed with {}: {}";
inline constexpr const char* kLogTempNetworkError = "[cleanup] Network error creating temp channel: {}";
inline constexpr const char* kLogTempFailed = "[cleanup] Failed to create temp channel: {} — {}";
inline constexpr const char* kLogTempCreated = "[cleanup] Created temp channel: {}";
inline constexpr const char* kLogReassigned = "[cleanup] Reassigned system/rules/updates → temp";
inline constexpr const char* kLogReassignNetworkError = "[cleanup] Reassign network error: {}";
inline constexpr const char* kLogReassignPartial = "[cleanup] Full reassign got {}, will try partial";
inline constexpr const char* kLogChannelsUnreadable =
    "[cleanup] Failed to fetch guild channels — aborting channel cleanup";
inline constexpr const char* kLogCategoryToDelete = "[cleanup] Category to delete: {} ({})";
inline constexpr const char* kLogChannelToDelete = "[cleanup] Channel to delete: {} ({}) type={}";
inline constexpr const char* kLogTotal = "[cleanup] Total: {} categories + {} channels to delete";
inline constexpr const char* kLogSurvivors = "[cleanup] {} channels survived first pass, retrying";
inline constexpr const char* kLogNoBotUser = "[cleanup] Could not determine bot user ID";
inline constexpr const char* kLogBotPosition = "[cleanup] Bot's highest role position: {}";
inline constexpr const char* kLogRolesUnreadable = "[cleanup] Failed to fetch guild roles — skipping role cleanup";
inline constexpr const char* kLogRolesToDelete = "[cleanup] {} roles to delete";
inline constexpr const char* kLogDeletingRole = "[cleanup] Deleting role: {} (pos {}, id {})";
inline constexpr const char* kLogSomeRolesLeft =
    "[cleanup] Some roles failed to delete. Make sure the bot's role is above all other roles in Server "
    "Settings → Roles.";
inline constexpr const char* kLogSkipRoleAbove =
    "[cleanup] Skipping role '{}' (pos {}) — at/above bot's highest role (pos {})";
inline constexpr const char* kLogSkipRoleHeld = "[cleanup] Skipping role '{}' (pos {}) — held by the bot";
inline constexpr const char* kLogDone = "[cleanup] Done: deleted {} channels, {} roles";

// Discord bodies go into the log at most this long, control characters replaced.
inline constexpr std::size_t kLoggedBodyBytes = 512;

struct CleanupRole {
  std::string id;
  std::string name;
  std::int64_t position = 0;
};

struct GuildCleanupResult {
  std::uint32_t deleted_channels = 0;
  std::uint32_t deleted_roles = 0;
  std::optional<std::string> temp_channel_id;
  // What went, so stored references to it can be let go.
  std::vector<std::string> deleted_channel_ids;
  std::vector<std::string> deleted_role_ids;
};

// Up to `get_attempts` GETs; the 2xx body as JSON, nothing when every attempt failed or the body
// is no JSON (then at once).
std::optional<Json> discord_get_with_retry(discord::RestClient& client, const Result<discord::Route>& route,
                                           const GuildSetupTimings& timings);
// Up to `delete_attempts` DELETEs; true when deleted or already gone (404).
bool discord_delete_with_retry(discord::RestClient& client, const Result<discord::Route>& route,
                               const GuildSetupTimings& timings);

// Seconds a rate-limit header asks for: a finite number of at least 0 (capped at `cap`), else none.
std::optional<double> header_seconds(const std::optional<std::string>& value, std::chrono::milliseconds cap);

// The text "id"s of the listed objects, in order, except `except`.
std::vector<std::string> collect_ids_except(const Json& channels, const std::optional<std::string>& except);
// The roles to delete, in list order: neither @everyone nor managed, below `bot_position`, and not
// held by the bot (those are logged as skipped).
std::vector<CleanupRole> collect_cleanup_roles(const Json& roles, const std::vector<std::string>& bot_role_ids,
                                               std::int64_t bot_position);
// The role's position when the bot holds it and the position is a signed 64-bit integer.
std::optional<std::int64_t> held_role_position(const Json& role, const std::vector<std::string>& bot_role_ids);

// A Discord body as it may go into the log.
std::string loggable_body(std::string_view body);

GuildCleanupResult cleanup_guild(const std::string& token, discord::Snowflake guild,
                                 const GuildSetupTimings& timings);
// Removes the temporary channel on a client of its own; the outcome is ignored.
void delete_temp_channel(const std::string& token, const std::optional<std::string>& temp_channel_id,
                         const GuildSetupTimings& timings);

}  // namespace qbh::discord_bot
