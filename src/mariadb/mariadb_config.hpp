#pragma once
// The private server's port and root password, kept in config.json with the password protected for
// the current user, and the run's cached copy.
#include "core/result.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/mariadb_state.hpp"

#include <filesystem>
#include <optional>

namespace qbh::mariadb {

// None for any failure: missing file, invalid JSON, a repeated key, a port out of range, a
// password that can't be unprotected. A clear-text password is converted to the protected form at once.
std::optional<MariaDBConfig> load_config_file(const std::filesystem::path& config_file);
// Written through a temporary file and rename, readable only by the user.
Result<void> save_config_file(const std::filesystem::path& config_file, const MariaDBConfig& config);

// The installation's own config.json.
std::optional<MariaDBConfig> load_mariadb_config(const MariaDBPaths& paths);
Result<void> save_mariadb_config(const MariaDBPaths& paths, const MariaDBConfig& config);

// Loaded from the file on first use; once filled the slot is never re-read.
std::optional<MariaDBConfig> cached_mariadb_config(MariaDBProcessState& state, const MariaDBPaths& paths);

}  // namespace qbh::mariadb
