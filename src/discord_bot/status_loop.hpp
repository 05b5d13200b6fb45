#pragma once
// The status loop of a bot run: from the moment the gateway is ready, a tick at once and then every
// interval, until the run's stop flag is set (or the task is cancelled). What a tick does (the status
// message, the announcements, the presence) is the status service's; the loop keeps its state
// between ticks.
#include "discord/context.hpp"
#include "discord_bot/bot_cells.hpp"
#include "discord_bot/bot_environment.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/stop_flag.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace qbh::discord_bot {

inline constexpr const char* kStatusLoopStarted = "Status background loop started";
inline constexpr const char* kStatusLoopShuttingDown = "Status background loop shutting down";

// Private to one run of the loop.
struct StatusLoopState {
  std::optional<discord::Snowflake> status_message_id;
  // What the configuration holds (read at start, or last written).
  std::optional<discord::Snowflake> persisted_message_id;
  // "running" or "stopped" once a tick has seen the server.
  std::optional<std::string> last_status;
};

struct StatusLoopInputs {
  discord::Context discord;
  std::shared_ptr<const BotEnvironment> environment;
  std::shared_ptr<BotConfigCell> config;
  BotDb pool;
  SharedStopFlag stop;
  std::chrono::milliseconds interval{30'000};
};

using StatusTick = std::function<void(const StatusLoopInputs& inputs, StatusLoopState& state)>;

// The task's body. `cancel` is the task's own token: a stop that stopped waiting cancels the loop.
void run_status_loop(const StatusLoopInputs& inputs, const StatusTick& tick, const std::stop_token& cancel);

}  // namespace qbh::discord_bot
