#pragma once
// txadmin_get_whitelist and txadmin_save_whitelist, both spawned as tasks.
#include "command_layer/command_table.hpp"

namespace qbh::fxserver {

void register_txadmin_commands(app::CommandTable& table);

}  // namespace qbh::fxserver
