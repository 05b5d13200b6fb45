#pragma once
// How the database page's tools reach this run's private server: its client program, and root's
// login with the configured password through the server's own socket.
#include "command_layer/app_handle.hpp"
#include "database/mysql_client.hpp"

namespace qbh::database {

// Each part is looked up when a run asks for it: the data folder's failure, or "no configuration".
ServerAccess own_server_access(const app::AppHandle& app);

}  // namespace qbh::database
