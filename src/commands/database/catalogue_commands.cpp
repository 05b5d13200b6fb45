/*
 * Registers the commands that describe the private server: its connection details, its databases,
 * one database's statistics and tables, and one table's columns. The connection details are put
 * together here from the cached configuration and the process state. The listings pass a fresh
 * own_server_access to the query function of the same name and answer with its result as JSON or
 * with its error.
 */
#include "commands/database/catalogue_commands.hpp"

#include "commands/database/own_server.hpp"
#include "commands/mariadb/app_paths.hpp"
#include "database/catalogue.hpp"
#include "mariadb/mariadb_config.hpp"
#include "mariadb/mariadb_service.hpp"
#include "mariadb/mariadb_state.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qbh::database {

namespace {

// Starts from an explicit array, so an empty list comes out as [] and not as null. The order of
// the items is kept.
template <typename T>
Json json_array(const std::vector<T>& items) {
  Json array = Json::array();
  for (const auto& item : items) array.push_back(item.to_json());
  return array;
}

// None without a MariaDB configuration. An ended server is taken out of the process slot.
std::optional<DatabaseConnectionInfo> get_database_connection_info(const app::AppHandle& app) {
  auto paths = mariadb::mariadb_paths(app);
  // The text of a failed folder lookup is dropped here, so the caller sees the same null as for a
  // missing configuration.
  if (!paths) return std::nullopt;
  auto& state = app.get<mariadb::MariaDBProcessState>();
  auto config = mariadb::cached_mariadb_config(state, *paths);
  if (!config) return std::nullopt;
  // Port and password come from the configuration alone and are filled in even when no server
  // runs; is_connected is the part that depends on the process.
  return DatabaseConnectionInfo{
      .port = config->port, .password = config->root_password, .is_connected = mariadb::holds_running_mariadb(state)};
}

}  // namespace

void register_catalogue_commands(app::CommandTable& table) {
  using app::AppHandle;
  using app::Arg;
  using app::args;
  using app::CommandResult;
  using app::Mode;

  table.add("get_database_connection_info", Mode::once, [](const AppHandle& app) -> CommandResult {
    auto info = get_database_connection_info(app);
    return info ? info->to_json() : Json(nullptr);
  });
  table.add("get_databases", Mode::task, [](const AppHandle& app) -> CommandResult {
    auto databases = get_databases(own_server_access(app));
    if (!databases) return std::move(databases).take_error();
    return Json(*databases);
  });
  table.add("get_database_stats", Mode::task, args(Arg<std::string>{"database"}),
            [](const AppHandle& app, const std::string& database) -> CommandResult {
              auto stats = get_database_stats(own_server_access(app), database);
              if (!stats) return std::move(stats).take_error();
              return stats->to_json();
            });
  table.add("get_database_tables", Mode::task, args(Arg<std::string>{"database"}),
            [](const AppHandle& app, const std::string& database) -> CommandResult {
              auto tables = get_database_tables(own_server_access(app), database);
              if (!tables) return std::move(tables).take_error();
              return json_array(*tables);
            });
  // Arguments reach the handler in the order listed here. Both are strings, so swapping them would
  // still compile.
  table.add("get_table_columns", Mode::task, args(Arg<std::string>{"database"}, Arg<std::string>{"table"}),
            [](const AppHandle& app, const std::string& database, const std::string& table_name) -> CommandResult {
              auto columns = get_table_columns(own_server_access(app), database, table_name);
              if (!columns) return std::move(columns).take_error();
              return json_array(*columns);
            });
}

}  // namespace qbh::database
