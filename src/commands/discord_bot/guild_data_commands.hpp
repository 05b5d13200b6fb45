#pragma once
#include "command_layer/command_table.hpp"

namespace qbh::discord_bot_commands {

// The guild's channels and roles, a new role and the bot's invite address, from Discord (tasks):
// discord_bot_get_channels, discord_bot_get_roles, discord_bot_create_role, discord_bot_get_invite_url.
void register_guild_data_commands(app::CommandTable& table);

}  // namespace qbh::discord_bot_commands
