#pragma once
// Starting, stopping and reporting the bot. A start brings the run together: the bot database (and
// a one-time copy of legacy data), the configuration and its credentials, the shared values of the
// run, the Discord client with the slash-command framework, the run task, and the state a stop and
// the bridge server read. Starts and stops run one at a time.
#include "core/record_fields.hpp"
#include "core/result.hpp"
#include "discord_bot/admin/bot_admin_context.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace qbh::discord_bot {

inline constexpr const char* kAlreadyRunning = "Bot is already running";
inline constexpr const char* kNoConfigurationToStart = "No bot configuration found. Set up the bot first.";
inline constexpr const char* kBotDisabled = "Bot is disabled";
inline constexpr const char* kInvalidGuildId = "Invalid guild ID";
inline constexpr const char* kCreateClientFailed = "Failed to create Discord client: {}";

struct BotStatus {
  bool is_running = false;
  std::optional<std::string> bot_name;
  std::optional<std::string> guild_id;

  static auto fields() {
    using R = BotStatus;
    return std::tuple{field("is_running", &R::is_running), field("bot_name", &R::bot_name),
                      field("guild_id", &R::guild_id)};
  }
};

Result<BotStatus> discord_bot_start(const BotAdminContext& context);
// Always succeeds, also when no bot runs.
void discord_bot_stop(const BotAdminContext& context);
// The running flag, and the last start's name and guild; the database is not touched.
BotStatus discord_bot_status(const DiscordBotState& state);

// The interface's guild id, read as a configured Discord id is; anything else is "Invalid guild ID",
// so a text like "1/members/2" never reaches another route with the bot's token.
Result<discord::Snowflake> read_guild_id(const std::string& guild_id);

}  // namespace qbh::discord_bot
