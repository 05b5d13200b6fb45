#pragma once
// What the interface's bot commands hand the bot: its managed state, the data folder, the
// application's events and runtime, the private MariaDB server that may hold legacy bot data, and
// the bot's numbers.
#include "core/result.hpp"
#include "discord/limits.hpp"
#include "discord_bot/admin/bridge_resource_settings.hpp"
#include "discord_bot/admin/guild_setup_timings.hpp"
#include "discord_bot/bot_environment.hpp"
#include "discord_bot/bot_timings.hpp"
#include "discord_bot/bridge/bridge_settings.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/discord_bot_state.hpp"
#include "discord_bot/migration/drop_legacy_schema.hpp"
#include "discord_bot/migration/legacy_server.hpp"
#include "discord_bot/migration/migrate_from_mariadb.hpp"
#include "discord_bot/services/status_service.hpp"
#include "discord_bot/services/txadmin.hpp"
#include "discord_bot/status_loop.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace qbh::discord_bot {

inline constexpr const char* kAppDataDirFailed = "Failed to get app data dir: {}";
inline constexpr const char* kCreateDataDirFailed = "Failed to create app data dir: {}";

struct BotSettings {
  BotDbSettings database;
  discord::DiscordLimits discord;
  BotTimings timings;
  MigrationSettings migration;
  DropTimings drop;
  // What each tick of the status loop does.
  StatusTick status_tick = update_server_status;
  TxAdminLimits txadmin;
  BridgeSettings bridge;
  // Runs in a start right after it has read the configuration, with the start/stop lock held: lets
  // a test change the row at that moment.
  std::function<void()> after_start_read_config{};
  BridgeResourceSettings bridge_resource;
  GuildSetupTimings guild_setup;
};

struct BotAdminContext {
  DiscordBotState& state;
  // The application data folder, or why it cannot be resolved.
  Result<std::filesystem::path> data_dir;
  std::shared_ptr<const BotEnvironment> environment;
  // The private MariaDB server, when its configuration exists.
  std::function<std::optional<LegacyServer>()> legacy_server;
  BotSettings settings;
};

}  // namespace qbh::discord_bot
