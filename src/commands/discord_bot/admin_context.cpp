/*
 * Builds the context the bot's administration functions work with. State and data folder are read
 * when the context is made, while the tunnel, the game server and the MariaDB configuration are
 * wrapped in closures that look up the current state when called. A caller can therefore keep the
 * context and still get fresh readings from these.
 */
#include "commands/discord_bot/admin_context.hpp"

#include "commands/mariadb/app_paths.hpp"
#include "commands/wireguard_tunnel/wireguard_tunnel_state.hpp"
#include "fxserver/fxserver_process.hpp"
#include "fxserver/fxserver_state.hpp"
#include "mariadb/mariadb_config.hpp"
#include "mariadb/mariadb_state.hpp"

namespace qbh::discord_bot_commands {

namespace bot = qbh::discord_bot;

namespace {

// The status display never waits for a tunnel command: a busy tunnel reads as no tunnel.
std::optional<bot::TunnelReading> read_tunnel(const std::shared_ptr<wireguard::SharedWgClient>& shared) {
  const std::unique_lock held(shared->mutex, std::try_to_lock);
  // The order matters: the client is touched only once the lock is held, and the lock lasts until
  // the reading is built.
  if (!held.owns_lock() || shared->client.state() != wireguard::ConnectionState::connected) return std::nullopt;
  const auto info = shared->client.tunnel_info();
  // A connected tunnel without details still counts as a tunnel, with an empty address.
  return bot::TunnelReading{info ? info->connect_address : std::string(), shared->client.uptime_secs()};
}

std::shared_ptr<const bot::BotEnvironment> bot_environment(const app::AppHandle& app) {
  bot::BotEnvironment environment{app.events(), app.runtime()};
  environment.read_tunnel = [tunnel = app.get<wireguard_tunnel::WireGuardTunnelState>().client] { return read_tunnel(tunnel); };
  environment.game_server_alive = [app] {
    auto running = fxserver::is_fxserver_running(app.get<fxserver::FxServerState>());
    // A failed check counts as not running.
    return running && *running;
  };
  return std::make_shared<const bot::BotEnvironment>(std::move(environment));
}

}  // namespace

bot::BotAdminContext admin_context(const app::AppHandle& app, bot::BotSettings settings) {
  auto legacy_server = [app]() -> std::optional<bot::LegacyServer> {
    auto paths = mariadb::mariadb_paths(app);
    if (!paths) return std::nullopt;
    auto config = mariadb::cached_mariadb_config(app.get<mariadb::MariaDBProcessState>(), *paths);
    // A missing folder or configuration both mean that there is no legacy server, not an error.
    if (!config) return std::nullopt;
    return bot::LegacyServer::of(*paths, *config);
  };
  return bot::BotAdminContext{app.get<bot::DiscordBotState>(), app.shell().app_data_dir(),
                              bot_environment(app),
                              std::move(legacy_server), std::move(settings)};
}

}  // namespace qbh::discord_bot_commands
