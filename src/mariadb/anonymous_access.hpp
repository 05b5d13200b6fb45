#pragma once
// Data folders initialised before --skip-test-db was passed hold anonymous accounts without a
// password and grants that let anyone create and use "test" and "test_..." databases. Removed once,
// at the first start of such a server; a marker file in the data folder records that it was done.
#include "core/result.hpp"
#include "mariadb/mariadb_paths.hpp"

#include <filesystem>
#include <string>

namespace qbh::mariadb {

inline constexpr const char* kAnonymousRemovedMarkerName = ".anonymous-access-removed";

std::filesystem::path anonymous_removed_marker(const MariaDBPaths& paths);

// The statements: anonymous accounts and the "test" grants go; the "test" database goes only while
// it holds no tables (with tables it holds someone's data).
std::string anonymous_access_statements();

// Runs the statements through the running server's socket as root, then writes the marker. Nothing
// is run when the marker is there already.
Result<void> remove_anonymous_access_once(const MariaDBPaths& paths, const std::string& root_password);

}  // namespace qbh::mariadb
