#include "commands/mariadb/app_paths.hpp"

#include "mariadb/private_tmp.hpp"

namespace qbh::mariadb {

Result<MariaDBPaths> mariadb_paths(const app::AppHandle& app) {
  auto dir = app.shell().app_data_dir();
  if (!dir) return make_error("Failed to get app data dir: {}", dir.error());
  return paths_under(*dir);
}

void empty_client_tmp_dir(const app::AppHandle& app) {
  auto paths = mariadb_paths(app);
  if (paths) empty_client_tmp_dir(*paths);
}

}  // namespace qbh::mariadb
