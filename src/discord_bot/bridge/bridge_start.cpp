/*
 * Prepares what a bot start needs from the bridge and hands it to the listener. A state is built
 * first, from a database pool and the configuration, and then goes either to the listener already
 * in the slot or to a new one. The slot outlives a single bot start, so a restart swaps the state
 * and leaves the bound port alone.
 */
#include "discord_bot/bridge/bridge_start.hpp"

#include "discord_bot/bot_events.hpp"
#include "discord_bot/db/connect.hpp"
#include "platform/peers.hpp"

#include <fmt/format.h>

namespace qbh::discord_bot {

Result<std::shared_ptr<const LocalServerState>> build_local_server_state(const BridgeDatabase& database,
                                                                         const BotConfig& config,
                                                                         const std::string& token,
                                                                         const BridgeSettings& settings,
                                                                         const discord::ClientIdentity& identity) {
  // The pool comes first because it is the one step that can fail the build; a client that cannot
  // be made only leaves a null pointer.
  auto pool = connect_bot_database(database.file, database.key, database.settings);
  if (!pool) return std::move(pool).take_error();
  // A token that cannot go into a header is one Discord would refuse; the calls then answer 401.
  auto client = discord::RestClient::create(token, platform::peers::discord_api_base_url(), identity, settings.discord);
  std::shared_ptr<discord::RestClient> discord = client ? std::move(*client) : nullptr;
  // The cells and the record of own role changes are new for each state, so nothing recorded under
  // an earlier state carries over.
  return std::make_shared<const LocalServerState>(LocalServerState{
      std::move(*pool), std::make_shared<WhitelistModeCell>(config.whitelist_mode), std::make_shared<TextCell>(token),
      std::make_shared<TextCell>(config.guild_id), std::make_shared<WhitelistRoleCell>(config.whitelist_role_id),
      std::move(discord), std::make_shared<OwnRoleChanges>(settings.own_change_window)});
}

std::uint16_t bridge_port(const BridgeSettings& settings) {
  // A port of 0 still counts as set, so it is returned as 0 and does not fall back.
  return settings.port ? *settings.port : platform::peers::bridge_port();
}

void start_local_bridge(Slot<BridgeServer>& server, tasks::TaskRuntime& runtime, const EventSink& events,
                        std::shared_ptr<const LocalServerState> state, const BridgeSettings& settings) {
  // Held until the end, so two starts cannot both find the slot empty and bind twice.
  const auto held = server.lock();
  auto& running = server.value(held);
  // A listener whose task has finished answers nobody, so it falls through to a new bind and is
  // replaced.
  if (running && !running->task.is_finished()) {
    running->listener->serve_state(std::move(state));
    return;
  }
  const std::uint16_t port = bridge_port(settings);
  auto started = serve_local_bridge(runtime, std::move(state), settings, port);
  if (!started) {
    emit_log(events, started.error());
    return;
  }
  running = std::move(*started);
}

}  // namespace qbh::discord_bot
