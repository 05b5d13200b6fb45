#pragma once
// Where the private MariaDB server lives under the application data folder, and its programs.
#include "core/result.hpp"

#include <filesystem>

namespace qbh::mariadb {

inline constexpr const char* kMariaDbVersion = "11.4.4";
inline constexpr const char* kMariaDbFolderName = "mariadb";
inline constexpr const char* kConfigFileName = "config.json";

struct MariaDBPaths {
  std::filesystem::path base_dir;  // <app data>/mariadb
  std::filesystem::path bin_dir;   // <base>/<installation folder>/bin
  std::filesystem::path data_dir;  // <base>/data

  // The parent of bin_dir (bin_dir itself when it has none).
  std::filesystem::path install_dir() const;
  std::filesystem::path server_program() const;
  std::filesystem::path client_program() const;
  std::filesystem::path admin_program() const;
  std::filesystem::path install_db_program() const;
  // The system database folder.
  std::filesystem::path system_db_dir() const;
  // The private folder (0700) of the running server's socket and pid file: only this user can put a
  // listener there, so a login through it reaches our own server.
  std::filesystem::path run_dir() const;
  // The server's private Unix socket; the system-wide one is never used.
  std::filesystem::path socket_file() const;
  // Where the server records its process id, so a later start finds a server still running.
  std::filesystem::path pid_file() const;
  // The private folder (0700) of the client option files that carry passwords. Emptied when the
  // application starts and exits, so a file left by a client killed mid-run does not stay.
  std::filesystem::path client_tmp_dir() const;
  // The server's own temporary folder: a server clears leftover temporary tables from its folder when
  // it starts, so sharing /tmp with another server would delete that server's live ones.
  std::filesystem::path tmp_dir() const;
  std::filesystem::path config_file() const;
};

// The layout under a given application data folder.
MariaDBPaths paths_under(const std::filesystem::path& app_data_dir);

// The system database counts as present when its folder holds the plugin table's files.
bool system_database_present(const MariaDBPaths& paths);

// Creates the run folder (0700, checked to be ours) and the server's temporary folder; the MariaDB
// folder must exist. Fails too when the socket's path is longer than a Unix socket address holds.
Result<void> prepare_run_folders(const MariaDBPaths& paths);

}  // namespace qbh::mariadb
