/*
 * Supplies the two lookups a query run needs, the client program and the root login, as closures.
 * Nothing is resolved while the access is built, so building it cannot report a missing folder or
 * configuration; the closures do.
 */
#include "commands/database/own_server.hpp"

#include "commands/mariadb/app_paths.hpp"
#include "mariadb/mariadb_config.hpp"
#include "mariadb/mariadb_state.hpp"
#include "mariadb/server_login.hpp"

#include <filesystem>
#include <utility>

namespace qbh::database {

ServerAccess own_server_access(const app::AppHandle& app) {
  ServerAccess access;
  // The handle is captured by value because the closure is called after this function has
  // returned.
  access.client_program = [app]() -> Result<std::filesystem::path> {
    auto paths = mariadb::mariadb_paths(app);
    if (!paths) return std::move(paths).take_error();
    return paths->client_program();
  };
  access.login = [app]() -> Result<ClientLogin> {
    auto paths = mariadb::mariadb_paths(app);
    if (!paths) return std::move(paths).take_error();
    auto config = mariadb::cached_mariadb_config(app.get<mariadb::MariaDBProcessState>(), *paths);
    if (!config) return make_error(kNoConfiguration);
    return mariadb::own_server_login(*paths, "root", config->root_password);
  };
  return access;
}

}  // namespace qbh::database
