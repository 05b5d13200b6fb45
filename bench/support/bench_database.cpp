/*
 * Starts a private MariaDB server in a scratch folder, fills one table and puts the application's
 * core on top, throwing when a checked step fails. The constructor's order matters: the
 * environment decides the paths, the paths and login start the server, and the server must answer
 * before any SQL is sent. Afterwards run_sql runs the client itself, while client_command only
 * builds a command line for the caller to start; both use the same paths and login.
 */
#include "support/bench_database.hpp"

#include "core/fs.hpp"
#include "core/log.hpp"
#include "database/option_file.hpp"
#include "mariadb/mariadb_config.hpp"
#include "mariadb/root_password.hpp"
#include "mariadb/server_programs.hpp"
#include "platform/paths.hpp"
#include "support/free_port.hpp"
#include "support/mariadb_server.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>

namespace qbh::bench {

namespace {

namespace fs = std::filesystem;

// The hash sign, double quote and backslash each have a meaning in a MariaDB option file, so
// logging in through that file works only if the text written there quotes them properly.
constexpr const char* kRootPassword = "bench#root\"pass\\1";

// Takes the value out of a result or throws its error with the name of the step in front.
template <typename T>
T checked(Result<T> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error());
  return std::move(*result);
}

// For steps without a value. Overload resolution prefers this plain function to the template for a
// Result<void>, which has nothing to move out.
void checked(Result<void> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error());
}

}  // namespace

BenchDatabase::BenchDatabase(std::uint32_t rows) {
  // This has to precede app_data_dir() below, or the paths would be those of the user's own data
  // folder.
  for (const auto& [variable, folder] : {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_STATE_HOME", "state"},
                                         std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_RUNTIME_DIR", "runtime"}}) {
    fs::create_directories(scratch_.path() / folder);
    ::setenv(variable, (scratch_.path() / folder).c_str(), 1);
  }
  paths_ = mariadb::paths_under(checked(platform::app_data_dir(), "app data dir"));
  // The tests' installation of Debian's programs; a failed step shows in the server start below.
  testing::lay_out_installation(paths_);
  testing::initialise_data_dir(paths_, kRootPassword);

  // The port is chosen once and kept in the login, from where the server command, the
  // configuration and client_command take it.
  login_ = testing::tcp_login(paths_, "root", kRootPassword, testing::kernel_chosen_port());
  server_.emplace(checked(platform::Child::spawn({.argv = mariadb::server_command(paths_, *login_.port)}), "server"));
  checked(mariadb::wait_for_server(*server_, paths_.client_program(), login_, mariadb::kServerReadyLimit),
          "server start");
  checked(mariadb::save_config_file(paths_.config_file(), {.port = *login_.port, .root_password = kRootPassword}),
          "config.json");

  // The SEQUENCE engine makes the rows in one statement.
  run_sql(fmt::format(
      "CREATE DATABASE {0};\n"
      "CREATE TABLE {0}.{1} (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL, money DECIMAL(12,2) NOT NULL,"
      " job VARCHAR(20), notes TEXT, created DATETIME NOT NULL);\n"
      "INSERT INTO {0}.{1} SELECT seq, CONCAT('player_', seq), (seq % 100000) / 100,"
      " IF(seq % 7 = 0, NULL, ELT(1 + seq % 4, 'police', 'ambulance', 'mechanic', 'unemployed')),"
      " CONCAT('note \"', seq, '\" <', REPEAT('x', seq % 40), '> & tab\\tend'),"
      " '2026-01-01 00:00:00' + INTERVAL seq SECOND FROM {0}.seq_1_to_{2};\n",
      kBenchDatabase, kBenchTable, rows));

  option_file_ = scratch_.path() / "client.cnf";
  checked(qbh::fs::write_atomic(option_file_, database::option_file_text(kRootPassword)), "option file");

  // Logging is silenced before the core is made, so that its start is covered too.
  log::configure(log::silent_config());
  core_ = std::make_unique<app::AppCore>(shell_);
}

// The core goes first because it works over the server, which is then shut down while its files
// still exist: scratch_ is the first member declared and so the last destroyed.
BenchDatabase::~BenchDatabase() {
  core_.reset();
  if (server_) mariadb::shut_down_server(*server_, paths_, login_);
}

std::string BenchDatabase::run_sql(const std::string& statements, std::vector<std::string> arguments) const {
  auto run = checked(database::run_client_program(paths_.client_program(), login_,
                                                  {.arguments = std::move(arguments), .statements = statements}),
                     "client");
  // A client that could not be run has already thrown above; this catches one that ran and
  // reported failure, and passes on its own message.
  if (!run.status.success()) throw std::runtime_error("client: " + run.stderr_text);
  return std::move(run.stdout_text);
}

std::vector<std::string> BenchDatabase::client_command(const std::string& statement,
                                                       std::vector<std::string> arguments) const {
  // The client accepts --defaults-extra-file only as its first option, so nothing may be put
  // before it. The file also keeps the password out of the process's argument list.
  std::vector<std::string> argv = {paths_.client_program().string(), "--defaults-extra-file=" + option_file_.string(),
                                   "--protocol=TCP", "--host=127.0.0.1", "--port=" + std::to_string(*login_.port),
                                   "-u", "root", database::kClientCharacterSet};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.emplace_back("-e");
  // The statement is one argument of its own after -e, so it needs no shell quoting.
  argv.push_back(statement);
  return argv;
}

}  // namespace qbh::bench
