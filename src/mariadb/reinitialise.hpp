#pragma once
// Re-initialising a data folder whose system database is missing or broken. The old folder is never
// emptied: it may still hold the game servers' databases, so it is kept whole under another name.
#include "core/result.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/mariadb_state.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qbh::mariadb {

// Renames `dir` to "<dir>.broken-<unix_seconds>" beside it, or, when that name is taken, to the same
// name with "-2", "-3", ... appended. An existing entry is never replaced. Answers the new path.
Result<std::filesystem::path> set_aside(const std::filesystem::path& dir, std::int64_t unix_seconds);

// Sets a non-empty data folder aside, creates a fresh one, runs the initialiser in it and, when a
// configuration exists, gives root its configured password again (the initialiser leaves root without
// one we know). Progress lines go to standard output; the password never does.
Result<void> reinitialise_data_dir(const MariaDBPaths& paths, const std::optional<MariaDBConfig>& config);

}  // namespace qbh::mariadb
