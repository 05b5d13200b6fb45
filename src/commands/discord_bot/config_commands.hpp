#pragma once
#include "command_layer/command_table.hpp"

namespace qbh::discord_bot_commands {

// The interface's bot configuration commands (tasks): discord_bot_get_config,
// discord_bot_create_config, discord_bot_update_config, discord_bot_store_txadmin_credentials,
// discord_bot_refresh_info, discord_bot_delete_config.
void register_config_commands(app::CommandTable& table);

}  // namespace qbh::discord_bot_commands
