#pragma once
#include "command_layer/command_table.hpp"

namespace qbh::framework {

// framework_start_server and framework_stop_server (tasks), framework_get_status,
// framework_get_api_key and sync_framework_cfg (at once), the data commands of the framework pages and
// framework_kick_player (a task, through the bot's stored txAdmin access).
void register_commands(app::CommandTable& table);

}  // namespace qbh::framework
