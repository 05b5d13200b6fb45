#pragma once
// get_installed_artifact_version and get_fxserver_player_count, both spawned as tasks.
#include "command_layer/command_table.hpp"

namespace qbh::fxserver {

void register_status_commands(app::CommandTable& table);

}  // namespace qbh::fxserver
