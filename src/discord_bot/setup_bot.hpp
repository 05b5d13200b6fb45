#pragma once
// The framework's set-up step, run once on the gateway's first READY of a client: it registers the
// slash commands (one bulk overwrite of the application's global commands), tells the interface the
// bot is connected, starts the run's status loop and answers the run's `BotData`. A failed
// registration is reported as the bot's error; the framework then answers every interaction with
// its "not ready" text and hands nothing on.
#include "core/result.hpp"
#include "discord/framework.hpp"
#include "discord_bot/bot_data.hpp"
#include "discord_bot/bot_timings.hpp"
#include "discord_bot/discord_bot_state.hpp"
#include "discord_bot/status_loop.hpp"

#include <any>

namespace qbh::discord_bot {

inline constexpr const char* kBotConnectedAs = "Bot connected as {}";
inline constexpr const char* kRegistrationFailed = "Failed to register slash commands: {}";

// What the start hands the step: the run's shared values and where the loop's handle goes.
struct BotSetup {
  BotData data;
  DiscordBotState* state = nullptr;
  // This run's status-loop flag, the one `state` names while the run is current.
  SharedStopFlag run_stop;
  std::chrono::milliseconds status_interval{30'000};
  StatusTick status_tick;

  // The framework's set-up hook: answers std::any holding std::shared_ptr<BotData>.
  Result<std::any> operator()(const discord::Context& context, const discord::ReadyEvent& ready,
                              const discord::Framework& framework) const;
};

}  // namespace qbh::discord_bot
