#pragma once
// The run task of a bot: drives the Discord client until it ends or the stop signal arrives,
// whichever comes first (exactly one of the two is acted on). It never touches `DiscordBotState`:
// after the client's end the bot stays "running" until a stop.
#include "core/event_sink.hpp"
#include "discord/client.hpp"

#include <memory>
#include <stop_token>

namespace qbh::discord_bot {

inline constexpr const char* kShutdownSignalReceived = "Discord bot shutdown signal received";
inline constexpr const char* kStoppedGracefully = "Discord bot stopped gracefully";

// `shutdown` is the receiving end of the run's stop signal. `cancel` is the task's own token: a stop
// that gave up waiting cancels the task, and the client's socket is then closed at once.
void run_bot(const EventSink& events, std::unique_ptr<discord::Client> client, const std::stop_token& shutdown,
             const std::stop_token& cancel);

}  // namespace qbh::discord_bot
