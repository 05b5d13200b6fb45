/*
 * Gathers the database page's command groups behind one call, so a new group has to be added to
 * register_commands.
 */
#include "commands/database/database_commands.hpp"

#include "commands/database/catalogue_commands.hpp"
#include "commands/database/console_commands.hpp"
#include "commands/database/row_commands.hpp"

namespace qbh::database {

void register_commands(app::CommandTable& table) {
  register_catalogue_commands(table);
  register_row_commands(table);
  register_console_commands(table);
}

}  // namespace qbh::database
