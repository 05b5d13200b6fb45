#pragma once
// The private MariaDB server of this run: its folders under the shell's application data folder.
#include "command_layer/app_handle.hpp"
#include "core/result.hpp"
#include "mariadb/mariadb_paths.hpp"

namespace qbh::mariadb {

// Fails with "Failed to get app data dir: {}" when the shell can't resolve the folder.
Result<MariaDBPaths> mariadb_paths(const app::AppHandle& app);

// Empties the application's own private client folder; nothing when the data folder can't be resolved.
void empty_client_tmp_dir(const app::AppHandle& app);

}  // namespace qbh::mariadb
