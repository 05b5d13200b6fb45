/*
 * Sets up a MariaDB installation from system programs and runs a server on it. The order is fixed:
 * links first, then the data folder and root password, then a port, the run folders, the server
 * process and, after the wait for readiness, the config file. Later logins go over TCP with the
 * stored port and root password. Errors are reported as test failures instead of exceptions, so a
 * caller may hold an object without a running server.
 */
#include "support/mariadb_server.hpp"

#include "support/free_port.hpp"

#include "database/client_runner.hpp"
#include "mariadb/mariadb_config.hpp"
#include "mariadb/root_password.hpp"
#include "mariadb/server_programs.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace qbh::testing {

namespace stdfs = std::filesystem;

namespace {

// Debian's programs and the files its initialiser looks for below --basedir.
struct LinkedEntry {
  const char* inside;
  const char* system_path;
};
// Both bin/mariadbd and sbin/mariadbd lead to the same system program, so either place works as a
// lookup path.
constexpr LinkedEntry kLinkedEntries[] = {
    {"bin/mariadbd", "/usr/sbin/mariadbd"},
    {"bin/mariadb", "/usr/bin/mariadb"},
    {"bin/mariadb-admin", "/usr/bin/mariadb-admin"},
    {"bin/my_print_defaults", "/usr/bin/my_print_defaults"},
    {"bin/resolveip", "/usr/bin/resolveip"},
    {"scripts/mariadb-install-db", "/usr/bin/mariadb-install-db"},
    {"sbin/mariadbd", "/usr/sbin/mariadbd"},
    {"share/mysql", "/usr/share/mysql"},
};

// Returns void because GoogleTest's ASSERT macros need that. A failed assertion leaves only this
// function, and the calling initialise function carries on with its next step.
void run_initialiser(const mariadb::MariaDBPaths& paths, std::vector<std::string> argv) {
  std::error_code error;
  stdfs::create_directories(paths.data_dir, error);
  ASSERT_FALSE(error) << error.message();
  auto run = mariadb::run_program(std::move(argv), paths.install_dir());
  ASSERT_TRUE(run.ok()) << run.error();
  // The initialiser's output from both streams goes into the failure message, since its exit
  // status alone does not tell what went wrong.
  ASSERT_TRUE(run->status.success()) << run->stdout_text << run->stderr_text;
}

}  // namespace

// An empty `socket` leaves the port as the only way to connect.
database::ClientLogin tcp_login(const mariadb::MariaDBPaths& paths, std::string user, std::string password,
                                std::uint16_t port) {
  return database::ClientLogin{.user = std::move(user),
                               .password = std::move(password),
                               .port = port,
                               .socket = std::nullopt,
                               .option_dir = paths.client_tmp_dir()};
}

// Needs a fresh installation folder: existing parent folders are accepted, but create_symlink
// reports an error when the link is already there, so a second call on the same paths fails the
// test.
void lay_out_installation(const mariadb::MariaDBPaths& paths) {
  for (const auto& entry : kLinkedEntries) {
    const auto target = paths.install_dir() / entry.inside;
    std::error_code error;
    stdfs::create_directories(target.parent_path(), error);
    ASSERT_FALSE(error) << error.message();
    stdfs::create_symlink(entry.system_path, target, error);
    ASSERT_FALSE(error) << target << ": " << error.message();
  }
}

void initialise_data_dir(const mariadb::MariaDBPaths& paths, const std::string& root_password) {
  // The initialiser has to come first, as it creates the system tables in which the root account
  // lives.
  run_initialiser(paths, mariadb::install_db_command(paths));
  auto password_set = mariadb::set_root_password(paths, root_password);
  ASSERT_TRUE(password_set.ok()) << password_set.error();
}

void initialise_data_dir_with_anonymous_access(const mariadb::MariaDBPaths& paths, const std::string& root_password) {
  auto argv = mariadb::install_db_command(paths);
  // Dropping this one option is the whole difference from initialise_data_dir(). If the command
  // does not hold it, erase changes nothing and both functions do the same.
  std::erase(argv, "--skip-test-db");
  run_initialiser(paths, std::move(argv));
  auto password_set = mariadb::set_root_password(paths, root_password);
  ASSERT_TRUE(password_set.ok()) << password_set.error();
}

MariaDbTestServer::MariaDbTestServer(const stdfs::path& app_data_dir, std::string root_password)
    : paths_(mariadb::paths_under(app_data_dir)), root_password_(std::move(root_password)) {
  lay_out_installation(paths_);
  initialise_data_dir(paths_, root_password_);
  port_ = kernel_chosen_port();
  // This and the spawn below return early on failure. server_ is then still empty, so pid() gives
  // -1 and stop() does nothing.
  if (auto prepared = mariadb::prepare_run_folders(paths_); !prepared) {
    ADD_FAILURE() << prepared.error();
    return;
  }
  auto started = platform::Child::spawn({.argv = mariadb::server_command(paths_, port_)});
  if (!started) {
    ADD_FAILURE() << started.error();
    return;
  }
  // Stored before the wait, so the destructor shuts the process down even when it never becomes
  // ready.
  server_.emplace(std::move(*started));
  auto ready = mariadb::wait_for_server(*server_, paths_.client_program(), tcp_login(paths_, "root", root_password_, port_),
                                        mariadb::kServerReadyLimit);
  // Not a reason to return: the config file is still written and server_ stays set.
  if (!ready) ADD_FAILURE() << "test server: " << ready.error();
  auto saved = mariadb::save_config_file(paths_.config_file(), {.port = port_, .root_password = root_password_});
  if (!saved) ADD_FAILURE() << saved.error();
}

MariaDbTestServer::~MariaDbTestServer() { stop(); }

// May be called more than once, and the destructor calls it again: after the reset the first line
// returns. The data folder is left in place.
void MariaDbTestServer::stop() {
  if (!server_) return;
  mariadb::shut_down_server(*server_, paths_, tcp_login(paths_, "root", root_password_, port_));
  server_.reset();
}

std::string MariaDbTestServer::sql(std::string_view statements) const {
  auto run = database::run_client_program(paths_.client_program(), tcp_login(paths_, "root", root_password_, port_),
                                          {.arguments = {"-N", "-B"}, .statements = std::string(statements)});
  if (!run) {
    ADD_FAILURE() << run.error();
    return {};
  }
  if (!run->status.success()) ADD_FAILURE() << "statements failed: " << run->stderr_text;
  return run->stdout_text;
}

// A refused login is an answer here and not a test failure. False also covers a client program
// that could not be run.
bool MariaDbTestServer::can_log_in(const std::string& user, const std::string& password) const {
  auto run = database::run_client_program(paths_.client_program(), tcp_login(paths_, user, password, port_),
                                          {.statements = "SELECT 1;"});
  return run && run->status.success();
}

}  // namespace qbh::testing
