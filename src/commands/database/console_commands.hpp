#pragma once
// execute_sql_query, run as a task.
#include "command_layer/command_table.hpp"

namespace qbh::database {

void register_console_commands(app::CommandTable& table);

}  // namespace qbh::database
