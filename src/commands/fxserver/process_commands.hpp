#pragma once
// The FXServer child's commands: whether it runs, start and stop, the first launch for txAdmin's
// set-up and the small checks the set-up flow needs around it.
#include "command_layer/command_table.hpp"
#include "fxserver/fxserver_process.hpp"

namespace qbh::fxserver {

void register_process_commands(app::CommandTable& table);
void register_process_commands(app::CommandTable& table, const ProcessTimings& timings);

}  // namespace qbh::fxserver
