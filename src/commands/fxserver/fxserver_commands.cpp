/*
 * Fills one command table from five independent groups; a command added to a group needs no change
 * here, while a new group is reachable only once it is called here.
 */
#include "commands/fxserver/fxserver_commands.hpp"

#include "commands/fxserver/artifact_commands.hpp"
#include "commands/fxserver/process_commands.hpp"
#include "commands/fxserver/server_cfg_commands.hpp"
#include "commands/fxserver/status_commands.hpp"
#include "commands/fxserver/txadmin_commands.hpp"

namespace qbh::fxserver {

void register_commands(app::CommandTable& table) {
  register_process_commands(table);
  register_server_cfg_commands(table);
  register_status_commands(table);
  register_txadmin_commands(table);
  register_artifact_commands(table);
}

}  // namespace qbh::fxserver
