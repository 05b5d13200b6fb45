#pragma once
// The bot's stop routine: ends the status loop and the run task, each within its bound (a task
// still busy then is cancelled, its gateway socket closed), closes the pool and reports the bot
// disconnected. It always succeeds, also for a bot that never started, and waits for a start in
// progress to finish first, so it stops what that start made.
#include "core/event_sink.hpp"
#include "discord_bot/bot_timings.hpp"
#include "discord_bot/discord_bot_state.hpp"

namespace qbh::discord_bot {

inline constexpr const char* kDiscordBotStopped = "Discord bot stopped";

void stop_bot(DiscordBotState& state, const EventSink& events, const BotTimings& timings = {});
// The same for a caller that holds `state.lifecycle` already and goes on holding it afterwards.
void stop_bot_locked(DiscordBotState& state, const EventSink& events, const BotTimings& timings = {});

}  // namespace qbh::discord_bot
