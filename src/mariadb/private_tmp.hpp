#pragma once
// Emptying the private client folder. A client killed during its run (or the application killed
// while one ran) leaves its option file there, and that file holds a password; so the folder is
// emptied when the application starts and when it exits.
#include "mariadb/mariadb_paths.hpp"

namespace qbh::mariadb {

// Removes everything inside the folder, never following a link. Failures are ignored: what can't be
// removed now is tried again at the next start or exit.
void empty_client_tmp_dir(const MariaDBPaths& paths);

}  // namespace qbh::mariadb
