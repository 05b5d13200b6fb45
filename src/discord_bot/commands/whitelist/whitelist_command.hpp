#pragma once
// `/whitelist`: who may join the game server. Staff add, remove, approve and deny; every member can
// apply and look up a status. The bridge's whitelist check reads the same rows.
#include "discord/command_definition.hpp"

namespace qbh::discord_bot {

discord::CommandDefinition whitelist_command();

}  // namespace qbh::discord_bot
