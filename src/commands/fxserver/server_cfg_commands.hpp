#pragma once
// resolve_server_cfg_path and sync_server_cfg, both run at once.
#include "command_layer/command_table.hpp"

namespace qbh::fxserver {

void register_server_cfg_commands(app::CommandTable& table);

}  // namespace qbh::fxserver
