#pragma once
// The bot's gateway event handler: every event the framework hands on after the set-up step, with the
// run's `BotData`. Each kind of event has its place here; kinds the bot does not answer yet, and
// slash commands (which have their own bodies), end at once.
#include "core/result.hpp"
#include "discord/context.hpp"
#include "discord/events.hpp"
#include "discord_bot/bot_data.hpp"

namespace qbh::discord_bot {

Result<void> handle_bot_event(const discord::Context& context, const discord::Event& event, BotData& data);

}  // namespace qbh::discord_bot
