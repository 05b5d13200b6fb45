#pragma once
// check_mariadb_status, start_mariadb, stop_mariadb, get_mariadb_config and
// generate_mysql_connection_string; the start is a task, the others run at once.
#include "command_layer/command_table.hpp"
#include "mariadb/mariadb_service.hpp"

namespace qbh::mariadb {

void register_service_commands(app::CommandTable& table, const ServiceTimings& timings = {});

}  // namespace qbh::mariadb
