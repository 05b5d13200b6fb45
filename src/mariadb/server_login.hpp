#pragma once
// How the application's own programs log in on its private server: through the server's socket in
// its private folder, never over TCP, so the password only ever reaches a server this user started;
// the option file carrying it is made in the private client folder.
#include "database/client_runner.hpp"
#include "mariadb/mariadb_paths.hpp"

#include <string>

namespace qbh::mariadb {

database::ClientLogin own_server_login(const MariaDBPaths& paths, std::string user, std::string password);

}  // namespace qbh::mariadb
