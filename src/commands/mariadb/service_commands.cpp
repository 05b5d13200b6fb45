#include "commands/mariadb/service_commands.hpp"

#include "commands/mariadb/app_paths.hpp"
#include "mariadb/database_config.hpp"
#include "mariadb/mariadb_state.hpp"

#include <cstdint>
#include <string>

namespace qbh::mariadb {

void register_service_commands(app::CommandTable& table, const ServiceTimings& timings) {
  using app::AppHandle;
  using app::Arg;
  using app::args;
  using app::Mode;
  table.add("check_mariadb_status", Mode::once, [](const AppHandle& app) -> Result<Json> {
    auto paths = mariadb_paths(app);
    if (!paths) return std::move(paths).take_error();
    return check_mariadb_status(*paths, app.get<MariaDBProcessState>());
  });
  table.add("start_mariadb", Mode::task, [timings](const AppHandle& app) -> Result<std::uint16_t> {
    auto paths = mariadb_paths(app);
    if (!paths) return std::move(paths).take_error();
    return start_mariadb(*paths, app.get<MariaDBProcessState>(), timings);
  });
  table.add("stop_mariadb", Mode::once, [timings](const AppHandle& app) -> Result<void> {
    stop_mariadb(app.get<MariaDBProcessState>(), timings);
    return success();
  });
  table.add("get_mariadb_config", Mode::once, [](const AppHandle& app) -> Result<Json> {
    // Without its folder there is no configuration to hand out either.
    auto paths = mariadb_paths(app);
    if (!paths) return Json(nullptr);
    return get_mariadb_config(*paths, app.get<MariaDBProcessState>());
  });
  table.add("generate_mysql_connection_string", Mode::once, args(Arg<DatabaseConfig>{"config"}),
            [](const AppHandle&, const DatabaseConfig& config) -> Result<std::string> {
              return generate_mysql_connection_string(config);
            });
}

}  // namespace qbh::mariadb
