#pragma once
// The bot's managed state: the running flag, the current run's status-loop stop flag and the slots
// of a run, each behind its own lock that a task may hold across its waits. All empty at start.
#include "core/slot.hpp"
#include "core/task_runtime.hpp"
#include "discord_bot/bot_cells.hpp"
#include "discord_bot/bridge/local_server_state.hpp"
#include "discord_bot/bridge/serve_local_bridge.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/shutdown_signal.hpp"
#include "discord_bot/stop_flag.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace qbh::discord_bot {

struct DiscordBotState {
  // The flag of the run that started last; a stop sets it.
  Slot<SharedStopFlag, std::timed_mutex> status_loop_stop;
  Slot<tasks::TaskHandle, std::timed_mutex> run_task;
  Slot<std::shared_ptr<ShutdownSignal>, std::timed_mutex> shutdown_tx;
  Slot<BotDb, std::timed_mutex> db_pool;
  Slot<std::shared_ptr<BotConfigCell>, std::timed_mutex> bot_config;
  Slot<tasks::TaskHandle, std::timed_mutex> status_task;
  Slot<std::shared_ptr<WhitelistModeCell>, std::timed_mutex> whitelist_mode;
  Slot<std::shared_ptr<WhitelistRoleCell>, std::timed_mutex> whitelist_role_id;
  // The last start's bridge state, for the bridge listener.
  Slot<std::shared_ptr<const LocalServerState>> bridge_state;
  // The bridge listener, bound at the first start that finds its port free; a stop leaves it.
  Slot<BridgeServer> bridge_server;
  std::atomic<bool> running{false};
  // Held by a start and by a stop from their first step to their last, so a second start finds the
  // first one's bot running and a stop issued during a start stops what that start made.
  std::mutex lifecycle;
  // Held by a bridge resource command from its first step to its last: two of them at once (an
  // install and an uninstall) would each leave half of their work in the resource's folder.
  std::timed_mutex bridge_resource;
  // Held by a template application from before its first step to its last: a second one at the
  // same time would delete what the first is building, and both would store channels and mappings.
  std::mutex template_apply;
  // The stop routine, set once by the application's wiring; the exit clean-up runs it as a task.
  std::function<void(std::stop_token)> stop_bot;
};

}  // namespace qbh::discord_bot
