#include "commands/discord_bot/admin_context.hpp"

#include "commands/mariadb/app_paths.hpp"
#include "mariadb/mariadb_config.hpp"
#include "mariadb/mariadb_state.hpp"

namespace qbh::discord_bot_commands {

namespace bot = qbh::discord_bot;

bot::BotAdminContext admin_context(const app::AppHandle& app, bot::BotSettings settings) {
  auto legacy_server = [app]() -> std::optional<bot::LegacyServer> {
    auto paths = mariadb::mariadb_paths(app);
    if (!paths) return std::nullopt;
    auto config = mariadb::cached_mariadb_config(app.get<mariadb::MariaDBProcessState>(), *paths);
    if (!config) return std::nullopt;
    return bot::LegacyServer::of(*paths, *config);
  };
  return bot::BotAdminContext{app.get<bot::DiscordBotState>(), app.shell().app_data_dir(),
                              std::make_shared<const bot::BotEnvironment>(bot::BotEnvironment{app.events(), app.runtime()}),
                              std::move(legacy_server), std::move(settings)};
}

}  // namespace qbh::discord_bot_commands
