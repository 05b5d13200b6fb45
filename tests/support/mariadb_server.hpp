#pragma once
// A real MariaDB server for tests, made from Debian's programs and laid out like the application's own
// installation under an application data folder.
#include "database/client_runner.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::testing {

// Links Debian's server, client, admin and initialiser into the installation folder of `paths` in the
// layout the application expects (what the release archive unpacks to). Fails the test on error.
void lay_out_installation(const mariadb::MariaDBPaths& paths);

// Runs the initialiser on `paths.data_dir` and gives root@localhost `root_password` (server left stopped).
void initialise_data_dir(const mariadb::MariaDBPaths& paths, const std::string& root_password);
// The same as an earlier version of the application did it: with the initialiser's anonymous
// accounts and its "test" database.
void initialise_data_dir_with_anonymous_access(const mariadb::MariaDBPaths& paths, const std::string& root_password);

// A login over TCP to 127.0.0.1 at `port`, its option file in the installation's private folder.
database::ClientLogin tcp_login(const mariadb::MariaDBPaths& paths, std::string user, std::string password,
                                std::uint16_t port);

// Installation, data folder and a running server on a free port under `app_data_dir`, with config.json
// written as the installation writes it. Stopped (and reaped) when the object goes.
class MariaDbTestServer {
 public:
  explicit MariaDbTestServer(const std::filesystem::path& app_data_dir,
                             std::string root_password = "root#pass\"word\\1");
  ~MariaDbTestServer();
  MariaDbTestServer(const MariaDbTestServer&) = delete;
  MariaDbTestServer& operator=(const MariaDbTestServer&) = delete;

  const mariadb::MariaDBPaths& paths() const { return paths_; }
  std::uint16_t port() const { return port_; }
  const std::string& root_password() const { return root_password_; }

  // Runs statements as root over TCP and returns the client's batch output (-N -B); fails the test when
  // the client fails. For fixtures and checks, not for the code under test.
  std::string sql(std::string_view statements) const;
  // Whether `user` can log in with `password` over TCP (as the game server does).
  bool can_log_in(const std::string& user, const std::string& password) const;
  // The server's process id, or -1 once stopped.
  pid_t pid() const { return server_ ? server_->pid() : -1; }

  void stop();

 private:
  mariadb::MariaDBPaths paths_;
  std::string root_password_;
  std::uint16_t port_ = 0;
  std::optional<platform::Child> server_;
};

}  // namespace qbh::testing
