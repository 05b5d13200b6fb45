#pragma once
#include "command_layer/command_table.hpp"

namespace qbh::discord_bot_commands {

// The interface's guild set-up command (task): discord_bot_get_guild_setup_status.
void register_guild_setup_commands(app::CommandTable& table);

}  // namespace qbh::discord_bot_commands
