#pragma once
// The bot's slash commands, in the order the framework holds them and Discord lists them.
#include "discord/command_definition.hpp"

#include <vector>

namespace qbh::discord_bot {

// status, players, kick, ban, warn, announce, whitelist, quiz, faq, template, ticket: each command's
// builder is added to the list in that place as it comes.
std::vector<discord::CommandDefinition> bot_commands();

}  // namespace qbh::discord_bot
