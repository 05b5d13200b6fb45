#pragma once
// What a bot start does for the bridge: the state of its run (a pool of the bridge's own on the bot
// database, the settings' cells, a Discord client for the bridge's calls) and the hand-over to the
// run's one listener, bound here when there is none yet. A failed bind is logged and told to the
// interface; the next start tries again.
#include "core/event_sink.hpp"
#include "core/result.hpp"
#include "core/slot.hpp"
#include "core/task_runtime.hpp"
#include "discord/rest_client.hpp"
#include "discord_bot/bridge/bridge_settings.hpp"
#include "discord_bot/bridge/local_server_state.hpp"
#include "discord_bot/bridge/serve_local_bridge.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/db/records.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace qbh::discord_bot {

struct BridgeDatabase {
  std::filesystem::path file;
  std::string key;
  BotDbSettings settings;
};

// `token` in clear.
Result<std::shared_ptr<const LocalServerState>> build_local_server_state(const BridgeDatabase& database,
                                                                         const BotConfig& config,
                                                                         const std::string& token,
                                                                         const BridgeSettings& settings,
                                                                         const discord::ClientIdentity& identity);

// The listener's port: the settings', else QUILLBARROW_BRIDGE_PORT or 9870.
std::uint16_t bridge_port(const BridgeSettings& settings);

void start_local_bridge(Slot<BridgeServer>& server, tasks::TaskRuntime& runtime, const EventSink& events,
                        std::shared_ptr<const LocalServerState> state, const BridgeSettings& settings);

}  // namespace qbh::discord_bot
