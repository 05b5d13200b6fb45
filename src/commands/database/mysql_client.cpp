/*
 * Runs the MariaDB client program once as root and returns what it printed. Paths and
 * configuration are looked up again on each call, and a failure in either ends the call before a
 * process is started.
 */
#include "commands/database/mysql_client.hpp"

#include "command_layer/app_handle.hpp"
#include "commands/database/client_runner.hpp"
#include "commands/mariadb/mariadb_config.hpp"
#include "commands/mariadb/mariadb_paths.hpp"
#include "commands/mariadb/server_login.hpp"
#include "core/utf8.hpp"

namespace qbh::database {

Result<std::string> run_mysql_client(const app::AppHandle& app, const MysqlCall& call) {
  auto paths = mariadb::mariadb_paths(app);
  if (!paths) return std::move(paths).take_error();
  auto config = mariadb::cached_mariadb_config(app.get<mariadb::MariaDBProcessState>(), app);
  if (!config) return make_error(kNoConfiguration);
  const auto login = mariadb::own_server_login(*paths, "root", config->root_password);
  auto run = run_client_program(paths->client_program(), login,
                                {.arguments = call.arguments, .statements = call.statements});
  if (!run) return make_error("Failed to execute MySQL command: {}", run.error());
  // A client that started but exited with a failure is told apart from one that could not be run:
  // its own error output becomes the message, behind the caller's prefix.
  if (!run->status.success()) {
    return make_error("{}{}", call.failure_prefix, client_output_text(run->stderr_text));
  }
  return utf8::to_lossy(run->stdout_text);
}

}  // namespace qbh::database
