#pragma once
// Giving the root account of a freshly initialised data folder its password, and waiting for a
// started server to answer.
#include "core/result.hpp"
#include "database/client_runner.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <string>

namespace qbh::mariadb {

// How long a freshly started server gets to answer its first login.
inline constexpr std::chrono::seconds kServerReadyLimit{30};
// How long a server gets to end after its shutdown request.
inline constexpr std::chrono::seconds kServerShutdownLimit{30};

// Waits until `login` runs a trivial statement on the server. Fails when the server process ends
// first or `limit` passes; the text then carries the last client error.
Result<void> wait_for_server(platform::Child& server, const std::filesystem::path& client_program,
                             const database::ClientLogin& login, std::chrono::milliseconds limit);

// Starts the server without grant tables on its private socket (never TCP: such a server lets anyone
// in), sets root@localhost's password, checks that the password logs in, and shuts the server down
// through the admin program. Fails with "Failed to start MariaDB: {}" or "Failed to set root password: {}".
Result<void> set_root_password(const MariaDBPaths& paths, const std::string& password);

// Asks a server to end through the admin program, waits for it, and kills it when it stays.
void shut_down_server(platform::Child& server, const MariaDBPaths& paths, const database::ClientLogin& login);

}  // namespace qbh::mariadb
