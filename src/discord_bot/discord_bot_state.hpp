#pragma once
// The bot's managed state: two flags and seven slots, each behind its own lock that a task may hold
// across its waits. All empty at start.
#include "core/slot.hpp"
#include "core/task_runtime.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace qbh::discord_bot {

class BotDbPool;
struct BotConfigCell;
struct WhitelistModeCell;
struct WhitelistRoleCell;
struct ShutdownSignal;

struct DiscordBotState {
  std::atomic<bool> status_loop_stop{false};
  Slot<tasks::TaskHandle, std::timed_mutex> run_task;
  Slot<std::shared_ptr<ShutdownSignal>, std::timed_mutex> shutdown_tx;
  Slot<std::shared_ptr<BotDbPool>, std::timed_mutex> db_pool;
  Slot<std::shared_ptr<BotConfigCell>, std::timed_mutex> bot_config;
  Slot<tasks::TaskHandle, std::timed_mutex> status_task;
  Slot<std::shared_ptr<WhitelistModeCell>, std::timed_mutex> whitelist_mode;
  Slot<std::shared_ptr<WhitelistRoleCell>, std::timed_mutex> whitelist_role_id;
  std::atomic<bool> running{false};
  // Set by the bot runtime: its stop routine, run by the exit clean-up as a task. Empty until then.
  std::function<void(std::stop_token)> stop_bot;
};

}  // namespace qbh::discord_bot
