#pragma once
// The bot's gateway event handler: every event the framework hands on after the set-up step, with the
// run's `BotData`: welcome messages, FAQ answers, the panels' buttons, quiz answers and role
// changes, each only for the bot's own guild. Other kinds, and slash commands (which have their own
// bodies), end at once. Failures are logged by the branches, never returned.
#include "core/result.hpp"
#include "discord/context.hpp"
#include "discord/events.hpp"
#include "discord_bot/bot_data.hpp"

namespace qbh::discord_bot {

Result<void> handle_bot_event(const discord::Context& context, const discord::Event& event, BotData& data);

}  // namespace qbh::discord_bot
