#pragma once
#include "command_layer/command_table.hpp"

namespace qbh::discord_bot_commands {

// The interface's bridge resource commands (tasks): discord_bot_install_bridge,
// discord_bot_update_bridge, discord_bot_uninstall_bridge, discord_bot_check_bridge_status,
// discord_bot_get_server_path.
void register_bridge_commands(app::CommandTable& table);

}  // namespace qbh::discord_bot_commands
