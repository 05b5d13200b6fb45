#pragma once
// The database page's commands: catalogue, row editing and the SQL console.
namespace qbh::app {
class CommandTable;
}

namespace qbh::database {
void register_commands(app::CommandTable& table);
}
