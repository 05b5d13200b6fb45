#pragma once
// The private MariaDB server's commands: service control, installation and per-server databases.
namespace qbh::app {
class CommandTable;
}

namespace qbh::mariadb {
void register_commands(app::CommandTable& table);
}
