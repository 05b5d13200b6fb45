#pragma once
#include "command_layer/command_table.hpp"

namespace qbh::app {

// Every command the interface can call.
CommandTable build_command_table();

}  // namespace qbh::app
