#pragma once
// setup_mariadb_database, as a task.
#include "command_layer/command_table.hpp"

namespace qbh::mariadb {

void register_provisioning_commands(app::CommandTable& table);

}  // namespace qbh::mariadb
