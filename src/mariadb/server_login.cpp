/*
 * Fills in a client login from a user and password, taking the socket and option folder from the
 * paths and leaving the port unset; nothing is contacted.
 */
#include "mariadb/server_login.hpp"

#include <utility>

namespace qbh::mariadb {

database::ClientLogin own_server_login(const MariaDBPaths& paths, std::string user, std::string password) {
  return database::ClientLogin{.user = std::move(user),
                               .password = std::move(password),
                               .port = std::nullopt,
                               .socket = paths.socket_file(),
                               .option_dir = paths.client_tmp_dir()};
}

}  // namespace qbh::mariadb
