#pragma once
// get_table_data, insert_table_row, update_table_row and delete_table_row, all run as tasks.
#include "command_layer/command_table.hpp"

namespace qbh::database {

void register_row_commands(app::CommandTable& table);

}  // namespace qbh::database
