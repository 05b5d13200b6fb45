#pragma once
// get_database_connection_info at once; the listings as tasks.
#include "command_layer/command_table.hpp"

namespace qbh::database {

void register_catalogue_commands(app::CommandTable& table);

}  // namespace qbh::database
