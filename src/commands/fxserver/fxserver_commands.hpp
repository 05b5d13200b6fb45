#pragma once
#include "command_layer/command_table.hpp"

namespace qbh::fxserver {

// The game server's commands: process control and first launch, server.cfg, status, txAdmin's
// whitelist, artifacts and their extraction.
void register_commands(app::CommandTable& table);

}  // namespace qbh::fxserver
