#pragma once
// Driving the private MariaDB server once it is installed: its status, starting and stopping it, and
// handing out its configuration and connection strings.
#include "core/json.hpp"
#include "core/result.hpp"
#include "mariadb/database_config.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/mariadb_state.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace qbh::mariadb {

inline constexpr const char* kNotInstalled = "MariaDB غير مثبت";
inline constexpr const char* kStartFailed = "فشل تشغيل MariaDB: {}";
// The port reported and used while no configuration exists.
inline constexpr std::uint16_t kDefaultPort = 3306;

// The waits of starting and stopping the server; every one is bounded and tests shorten them.
struct ServiceTimings {
  // How long a new server gets to answer on its socket. A start succeeds only once our own process
  // answers there; one that has not by then is stopped and the start fails. Crash recovery of a
  // game server's data takes seconds; the bound only catches a server that never comes up.
  std::chrono::milliseconds start_limit{60'000};
  std::chrono::milliseconds start_poll{50};
  // How long a stop lets the server shut down on its own before killing it.
  std::chrono::milliseconds stop_grace{1000};
  // After SIGKILL only a process stuck in the kernel lingers; it is then left to the background reaper.
  std::chrono::milliseconds kill_wait{5000};
  // How long a server left running by an earlier run of the application gets to shut down cleanly
  // (it writes its tables out) before it is killed.
  std::chrono::milliseconds leftover_grace{30'000};
};

// {installed, running, version, port, data_dir}.
Json check_mariadb_status(const MariaDBPaths& paths, MariaDBProcessState& state);
// Whether this run holds a server that has not ended; one that has is reaped and leaves the slot.
bool holds_running_mariadb(MariaDBProcessState& state);
// The port the server was started on or already runs on. A server of ours still running on the data
// folder without a handle of this run (the application was killed) is stopped first, so the new one
// can take the data folder and keeps the configured port.
Result<std::uint16_t> start_mariadb(const MariaDBPaths& paths, MariaDBProcessState& state,
                                    const ServiceTimings& timings = {});
// Never fails; nothing held is fine.
void stop_mariadb(MariaDBProcessState& state, const ServiceTimings& timings = {});
// {port, root_password}, or null without a configuration.
Json get_mariadb_config(const MariaDBPaths& paths, MariaDBProcessState& state);
// "mysql://user:password@host:port/database", every value as it is (no percent-encoding).
std::string generate_mysql_connection_string(const DatabaseConfig& config);

}  // namespace qbh::mariadb
