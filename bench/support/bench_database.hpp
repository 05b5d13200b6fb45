#pragma once
// A private MariaDB server for the database benchmarks, built at start from Debian's MariaDB programs
// in the application's installation layout under a scratch application data folder (this process's
// XDG folders point there, and so do those of the programs it starts), with one table of `rows`
// players, and the application's core over it.
#include "app/app_core.hpp"
#include "database/client_runner.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "platform/process.hpp"
#include "shell/recording_shell.hpp"
#include "support/temp_dir.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qbh::bench {

inline constexpr const char* kBenchDatabase = "bench";
inline constexpr const char* kBenchTable = "players";

class BenchDatabase {
 public:
  // Six columns like a game server's table: number key, texts, decimal, NULLs, a date.
  explicit BenchDatabase(std::uint32_t rows);
  ~BenchDatabase();
  BenchDatabase(const BenchDatabase&) = delete;
  BenchDatabase& operator=(const BenchDatabase&) = delete;

  const mariadb::MariaDBPaths& paths() const { return paths_; }
  const database::ClientLogin& login() const { return login_; }
  const app::AppHandle& handle() const { return core_->handle(); }

  // The client alone on `statements`, as root with the same login; its standard output. Throws when
  // it fails.
  std::string run_sql(const std::string& statements, std::vector<std::string> arguments = {}) const;
  // The client's command line for `statement` as a user would run it (the password in an option
  // file that lives as long as this object), for measuring it as a process of its own.
  std::vector<std::string> client_command(const std::string& statement, std::vector<std::string> arguments) const;

 private:
  testing::TempDir scratch_;
  mariadb::MariaDBPaths paths_;
  database::ClientLogin login_;
  std::optional<platform::Child> server_;
  std::filesystem::path option_file_;
  shell::RecordingShell shell_;
  std::unique_ptr<app::AppCore> core_;
};

}  // namespace qbh::bench
