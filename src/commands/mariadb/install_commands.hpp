#pragma once
// download_and_install_mariadb, a task without arguments.
#include "command_layer/command_table.hpp"

namespace qbh::mariadb {

void register_install_commands(app::CommandTable& table);

}  // namespace qbh::mariadb
