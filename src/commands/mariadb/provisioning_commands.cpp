#include "commands/mariadb/provisioning_commands.hpp"

#include "commands/mariadb/app_paths.hpp"
#include "mariadb/mariadb_state.hpp"
#include "mariadb/provisioning.hpp"

#include <string>

namespace qbh::mariadb {

void register_provisioning_commands(app::CommandTable& table) {
  table.add("setup_mariadb_database", app::Mode::task, app::args(app::Arg<std::string>{"serverName"}),
            [](const app::AppHandle& app, const std::string& server_name) -> app::CommandResult {
              auto paths = mariadb_paths(app);
              if (!paths) return std::move(paths).take_error();
              auto created = setup_mariadb_database(*paths, app.get<MariaDBProcessState>(), server_name);
              if (!created) return std::move(created).take_error();
              return created->to_json();
            });
}

}  // namespace qbh::mariadb
