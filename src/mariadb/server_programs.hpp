#pragma once
// Command lines of the MariaDB programs. Every server run starts with --no-defaults, so option files
// of a system-wide MariaDB never reach our private server, and uses a socket and pid file of its own
// in the run folder (prepare_run_folders makes it).
#include "core/result.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qbh::mariadb {

// The server on 127.0.0.1 at `port`.
std::vector<std::string> server_command(const MariaDBPaths& paths, std::uint16_t port);
// A server that skips the grant tables: it listens on its private socket only, never on TCP.
std::vector<std::string> server_without_grants_command(const MariaDBPaths& paths);
// The server's own initialisation of an empty data folder (for installations without the initialiser).
std::vector<std::string> server_initialise_command(const MariaDBPaths& paths);
// The data-folder initialiser, to be run with the installation folder as working folder; it makes
// neither anonymous accounts nor the "test" database.
std::vector<std::string> install_db_command(const MariaDBPaths& paths);

// Runs a program to its end with both outputs captured; error: why it could not be started.
Result<platform::CapturedRun> run_program(std::vector<std::string> argv,
                                          std::optional<std::filesystem::path> working_dir = std::nullopt);

}  // namespace qbh::mariadb
