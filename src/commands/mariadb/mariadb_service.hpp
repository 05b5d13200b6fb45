#pragma once
// Driving the private MariaDB server once it is installed: its status, starting and stopping it, and
// handing out its configuration and connection strings.
#include "app/app_handle.hpp"
#include "app/command_table.hpp"
#include "commands/mariadb/database_config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace qbh::mariadb {

inline constexpr const char* kNotInstalled = "MariaDB غير مثبت";
inline constexpr const char* kStartFailed = "فشل تشغيل MariaDB: {}";
// The port reported and used while no configuration exists.
inline constexpr std::uint16_t kDefaultPort = 3306;
// How long a start waits for the new server to accept connections; one still running but not yet
// listening by then counts as started.
inline constexpr std::chrono::milliseconds kStartWait{2000};
// How long a stop lets the server shut down on its own before killing it.
inline constexpr std::chrono::milliseconds kStopGrace{1000};

// {installed, running, version, port, data_dir}; fails only when the folders can't be resolved.
Result<Json> check_mariadb_status(const app::AppHandle& app);
// The port the server was started on or already runs on.
Result<std::uint16_t> start_mariadb(const app::AppHandle& app);
// Never fails; nothing held is fine.
void stop_mariadb(const app::AppHandle& app);
// {port, root_password}, or null without a configuration.
Json get_mariadb_config(const app::AppHandle& app);
// "mysql://user:password@host:port/database", every value as it is (no percent-encoding).
std::string generate_mysql_connection_string(const DatabaseConfig& config);

void register_service_commands(app::CommandTable& table);

}  // namespace qbh::mariadb
