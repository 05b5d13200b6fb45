#include "commands/mariadb/install_commands.hpp"

#include "commands/mariadb/app_paths.hpp"
#include "mariadb/install/installer.hpp"
#include "mariadb/mariadb_state.hpp"

namespace qbh::mariadb {

void register_install_commands(app::CommandTable& table) {
  table.add("download_and_install_mariadb", app::Mode::task, [](const app::AppHandle& app) -> Result<Json> {
    auto paths = mariadb_paths(app);
    if (!paths) return std::move(paths).take_error();
    auto installed = install_mariadb(*paths, app.get<MariaDBProcessState>(), app.events());
    if (!installed) return std::move(installed).take_error();
    return install_reply(*installed);
  });
}

}  // namespace qbh::mariadb
