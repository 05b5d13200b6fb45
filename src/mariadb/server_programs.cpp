#include "mariadb/server_programs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <chrono>

namespace qbh::mariadb {

namespace {

// The programs run until they end, as a blocking client or initialiser would; the bound only keeps a
// wedged child from holding its task for ever.
constexpr std::chrono::hours kProgramRunLimit{24};

// The server refuses to run as root unless told which account to run as; it then keeps root, which
// owns the data folder.
std::vector<std::string> account_arguments() {
  if (::geteuid() != 0) return {};
  const passwd* entry = ::getpwuid(0);
  return {std::string("--user=") + (entry && entry->pw_name ? entry->pw_name : "root")};
}

// Made here so that every server run finds it; a failure shows in the server's own start.
std::string tmpdir_argument(const MariaDBPaths& paths) {
  std::error_code ignored;
  std::filesystem::create_directories(paths.tmp_dir(), ignored);
  return "--tmpdir=" + paths.tmp_dir().string();
}

std::vector<std::string> common_server_arguments(const MariaDBPaths& paths) {
  std::vector<std::string> argv = {paths.server_program().string(), "--no-defaults",
                                   "--basedir=" + paths.install_dir().string(),
                                   "--datadir=" + paths.data_dir.string(),
                                   "--socket=" + paths.socket_file().string(),
                                   "--pid-file=" + paths.pid_file().string(), tmpdir_argument(paths)};
  for (auto& argument : account_arguments()) argv.push_back(std::move(argument));
  return argv;
}

}  // namespace

std::vector<std::string> server_command(const MariaDBPaths& paths, std::uint16_t port) {
  auto argv = common_server_arguments(paths);
  argv.push_back("--port=" + std::to_string(port));
  argv.emplace_back("--bind-address=127.0.0.1");
  return argv;
}

std::vector<std::string> server_without_grants_command(const MariaDBPaths& paths) {
  auto argv = common_server_arguments(paths);
  argv.emplace_back("--skip-grant-tables");
  argv.emplace_back("--skip-networking");
  return argv;
}

std::vector<std::string> server_initialise_command(const MariaDBPaths& paths) {
  auto argv = common_server_arguments(paths);
  argv.emplace_back("--initialize-insecure");
  return argv;
}

std::vector<std::string> install_db_command(const MariaDBPaths& paths) {
  // Without --skip-test-db the initialiser adds anonymous accounts without a password and a "test"
  // database that anyone may use: any local process could log in.
  std::vector<std::string> argv = {paths.install_db_program().string(), "--no-defaults",
                                   "--basedir=" + paths.install_dir().string(),
                                   "--datadir=" + paths.data_dir.string(), tmpdir_argument(paths), "--skip-test-db"};
  for (auto& argument : account_arguments()) argv.push_back(std::move(argument));
  return argv;
}

Result<platform::CapturedRun> run_program(std::vector<std::string> argv,
                                          std::optional<std::filesystem::path> working_dir) {
  platform::SpawnOptions options{
      .argv = std::move(argv),
      .working_dir = std::move(working_dir),
      .stdout_mode = platform::Stdio::pipe,
      .stderr_mode = platform::Stdio::pipe,
  };
  return platform::run_captured(std::move(options), {}, kProgramRunLimit);
}

}  // namespace qbh::mariadb
