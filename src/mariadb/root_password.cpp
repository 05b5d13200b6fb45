/*
 * Sets root's password through a temporary server that checks no logins, and holds the waiting and
 * stopping steps this needs. The server is started, polled with a small query until it answers,
 * given the new password, tested with it and shut down. From the moment it starts, a guard object
 * ends it on every early return, so a failure can take as long as the shutdown limit to come back.
 */
#include "mariadb/root_password.hpp"

#include "database/sql_quoting.hpp"
#include "mariadb/server_login.hpp"
#include "mariadb/server_programs.hpp"

#include <thread>

namespace qbh::mariadb {

namespace {

constexpr std::chrono::milliseconds kReadyPollInterval{100};
constexpr const char* kProbeStatement = "SELECT 1;";

// A client that failed without printing anything is described by its exit status, so the message
// is never blank.
std::string trimmed_error(const platform::CapturedRun& run) {
  const std::string text = database::client_output_text(run.stderr_text);
  return text.empty() ? run.status.describe() : text;
}

// Ends the server when the password step leaves early, so no grant-less server outlives it.
struct ServerStopper {
  // Only a reference: the child must be declared before the stopper, so that it is destroyed after
  // it.
  platform::Child& server;
  ~ServerStopper() {
    if (server.try_wait()) return;
    (void)server.terminate();
    if (!server.wait_for(kServerShutdownLimit)) (void)server.kill();
    server.wait();
  }
};

}  // namespace

Result<void> wait_for_server(platform::Child& server, const std::filesystem::path& client_program,
                             const database::ClientLogin& login, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string last_error = "no answer yet";
  while (true) {
    // Looked at before each probe, so a server that dies while starting is reported at once
    // instead of after the full limit.
    if (auto ended = server.try_wait()) return make_error("the server ended ({})", ended->describe());
    auto probe = database::run_client_program(client_program, login, {.statements = kProbeStatement});
    if (!probe) return make_error("{}", probe.error());
    if (probe->status.success()) return success();
    last_error = trimmed_error(*probe);
    // Checked only after a failed probe: even a limit of zero gets one try, and the wait may
    // overrun by the length of a probe.
    if (std::chrono::steady_clock::now() >= deadline) {
      return make_error("the server did not answer in time: {}", last_error);
    }
    std::this_thread::sleep_for(kReadyPollInterval);
  }
}

void shut_down_server(platform::Child& server, const MariaDBPaths& paths, const database::ClientLogin& login) {
  if (!server.try_wait()) {
    (void)database::run_client_program(paths.admin_program(), login, {.arguments = {"shutdown"}});
    // The admin program's result is ignored because only the server's end counts. Both waits
    // together can take 60 seconds before the kill.
    if (!server.wait_for(kServerShutdownLimit)) {
      (void)server.terminate();
      if (!server.wait_for(kServerShutdownLimit)) (void)server.kill();
    }
  }
  server.wait();
}

Result<void> set_root_password(const MariaDBPaths& paths, const std::string& password) {
  if (auto prepared = prepare_run_folders(paths); !prepared) return make_error("Failed to start MariaDB: {}", prepared.error());
  auto started = platform::Child::spawn({.argv = server_without_grants_command(paths)});
  if (!started) return make_error("Failed to start MariaDB: {}", started.error());
  platform::Child& server = *started;
  ServerStopper stopper{server};

  // Without grant tables any login is let in; the password in the option file is not checked.
  const auto anyone = own_server_login(paths, "root", "");
  if (auto ready = wait_for_server(server, paths.client_program(), anyone, kServerReadyLimit); !ready) {
    return make_error("Failed to set root password: {}", ready.error());
  }
  // The flush must come first, since a server without grant tables refuses ALTER USER. Both go in
  // one client run because a new login after the flush would be checked.
  const std::string statements =
      "FLUSH PRIVILEGES;\nALTER USER 'root'@'localhost' IDENTIFIED BY " + database::quote_string_literal(password) + ";\n";
  auto changed = database::run_client_program(paths.client_program(), anyone,
                                              {.statements = statements, .echo_failed_statement = false});
  if (!changed) return make_error("Failed to set root password: {}", changed.error());
  if (!changed->status.success()) return make_error("Failed to set root password: {}", trimmed_error(*changed));

  // FLUSH PRIVILEGES turned the grant tables on: this login really checks the new password.
  const auto root = own_server_login(paths, "root", password);
  auto verified = database::run_client_program(paths.client_program(), root, {.statements = kProbeStatement});
  if (!verified) return make_error("Failed to set root password: {}", verified.error());
  if (!verified->status.success()) {
    return make_error("Failed to set root password: the new password does not log in: {}", trimmed_error(*verified));
  }
  // The grant tables are on by now, so the shutdown request has to log in with the new password.
  shut_down_server(server, paths, root);
  return success();
}

}  // namespace qbh::mariadb
