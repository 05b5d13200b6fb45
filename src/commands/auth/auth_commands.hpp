#pragma once
#include "command_layer/command_table.hpp"

namespace qbh::auth {

// The secure store, token, device id and sign-in commands.
void register_commands(app::CommandTable& table);

}  // namespace qbh::auth
