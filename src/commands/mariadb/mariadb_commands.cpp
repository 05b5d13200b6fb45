#include "commands/mariadb/mariadb_commands.hpp"

#include "commands/mariadb/install_commands.hpp"
#include "commands/mariadb/provisioning_commands.hpp"
#include "commands/mariadb/service_commands.hpp"

namespace qbh::mariadb {

void register_commands(app::CommandTable& table) {
  register_service_commands(table);
  register_install_commands(table);
  register_provisioning_commands(table);
}

}  // namespace qbh::mariadb
