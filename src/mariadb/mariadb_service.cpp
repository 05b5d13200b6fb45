#include "mariadb/mariadb_service.hpp"

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "mariadb/anonymous_access.hpp"
#include "mariadb/console.hpp"
#include "mariadb/mariadb_config.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/mariadb_state.hpp"
#include "mariadb/port_probe.hpp"
#include "mariadb/reinitialise.hpp"
#include "mariadb/running_server.hpp"
#include "mariadb/server_programs.hpp"

#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace qbh::mariadb {

namespace stdfs = std::filesystem;

namespace {

constexpr auto kTarget = log::targets::kMariaDb;
constexpr const char* kConnectionStringTemplate = "mysql://{}:{}@{}:{}/{}";

bool installed(const MariaDBPaths& paths) {
  std::error_code missing;
  return stdfs::exists(paths.server_program(), missing);
}

std::uint16_t configured_port(const std::optional<MariaDBConfig>& config) {
  return config ? config->port : kDefaultPort;
}

// With the lock held: a held child that has ended is reaped and dropped.
bool holds_running_server(std::optional<platform::Child>& slot) {
  if (!slot) return false;
  if (!slot->has_exited()) return true;
  slot.reset();
  return false;
}

// Port 0 would let the server fall back to its built-in default, where nothing of ours looks for it.
bool usable_port(std::uint16_t port) { return port != 0 && port_is_free(port); }

// SIGTERM, the grace time, then SIGKILL; a child that outlasts even that is reaped in the background.
void stop_child(platform::Child& server, const ServiceTimings& timings) {
  (void)server.terminate();
  if (server.wait_for(timings.stop_grace)) return;
  (void)server.kill();
  // Dropping a Child waits without a bound.
  if (!server.wait_for(timings.kill_wait)) server.detach();
}

// The configured port when it is free, else the first free one from the default port up.
std::uint16_t choose_port(std::uint16_t port) {
  if (usable_port(port)) return port;
  console::line("Port {} is not available, finding an alternative...", port);
  const std::uint16_t found = find_available_port(kDefaultPort);
  if (found == port) return port;
  console::line("Using port {} instead", found);
  return found;
}

// A moved port is saved and cached once the server serves on it, when a configuration exists;
// without one it serves this start only. Saved no earlier: a start that fails must not leave the
// configuration naming a port no server of ours listens on.
void record_moved_port(const MariaDBPaths& paths, MariaDBProcessState& state, std::optional<MariaDBConfig> config,
                       std::uint16_t port) {
  if (!config || config->port == port) return;
  config->port = port;
  // The server still runs on the new port this time; the next start simply moves again.
  if (auto saved = save_mariadb_config(paths, *config); !saved) {
    log::warn(kTarget, "Failed to save the new MariaDB port: {}", saved.error());
  }
  state.config.put(*config);
}

// A server of ours on our data folder that this run holds no handle of: named by a pid file, or
// answering on our socket (its pid file may be gone).
std::optional<pid_t> find_leftover_server(const MariaDBPaths& paths) {
  if (auto recorded = find_recorded_server(paths)) return recorded;
  const auto listener = socket_listener(paths.socket_file());
  if (listener && runs_our_server(*listener, paths)) return listener;
  return std::nullopt;
}

// A server left running on our data folder by an earlier run (the application was killed) holds the
// data folder's lock: a new server could not use it. It is asked to shut down cleanly.
Result<void> stop_leftover_server(const MariaDBPaths& paths, const ServiceTimings& timings) {
  const auto leftover = find_leftover_server(paths);
  if (!leftover) return success();
  console::line("A server is still running on the data folder (PID {}), stopping it...", *leftover);
  if (auto stopped = stop_process(*leftover, timings.leftover_grace, timings.kill_wait); !stopped) {
    return make_error(kStartFailed, fmt::format("the server still running on the data folder (PID {}) did not stop",
                                                *leftover));
  }
  console::line("Stopped the server that was still running (PID {})", *leftover);
  return success();
}

// Until our own process answers on the private socket. The server binds its TCP port before the
// socket, so an answer there also means the port is ours; and only a server that holds the data
// folder gets that far. A child that ends meanwhile fails the start with how it ended; one that does
// not answer in time is stopped.
Result<void> wait_until_serving(MariaDBProcessState& state, const MariaDBPaths& paths, pid_t pid,
                                const ServiceTimings& timings) {
  const auto deadline = std::chrono::steady_clock::now() + timings.start_limit;
  while (true) {
    {
      auto held = state.process.lock();
      auto& slot = state.process.value(held);
      // Only a stop takes a running server out of the slot: this start then did not bring one up.
      if (!slot || slot->pid() != pid) return make_error(kStartFailed, "the server was stopped while starting");
      if (auto ended = slot->try_wait()) {
        slot.reset();
        return make_error(kStartFailed, ended->describe());
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        stop_child(*slot, timings);
        slot.reset();
        return make_error(kStartFailed, fmt::format("the server did not answer on its socket within {} ms",
                                                    timings.start_limit.count()));
      }
    }
    if (socket_listener(paths.socket_file()) == pid) return success();
    std::this_thread::sleep_for(timings.start_poll);
  }
}

}  // namespace

Json check_mariadb_status(const MariaDBPaths& paths, MariaDBProcessState& state) {
  const bool is_installed = installed(paths);
  const std::uint16_t port = configured_port(cached_mariadb_config(state, paths));
  const bool running = holds_running_mariadb(state);
  Json status = Json::object();
  status["installed"] = is_installed;
  status["running"] = running;
  status["version"] = is_installed ? Json(kMariaDbVersion) : Json(nullptr);
  status["port"] = port;
  status["data_dir"] = utf8::to_lossy(paths.data_dir.string());
  return status;
}

bool holds_running_mariadb(MariaDBProcessState& state) {
  auto held = state.process.lock();
  return holds_running_server(state.process.value(held));
}

Result<std::uint16_t> start_mariadb(const MariaDBPaths& paths, MariaDBProcessState& state,
                                    const ServiceTimings& timings) {
  if (!installed(paths)) return make_error(kNotInstalled);

  // One start at a time, from the running check until the new server is up or has failed: two starts
  // would otherwise both launch a server, or one re-initialise the data folder under the other's.
  std::lock_guard guard(state.start_guard);
  const auto config = cached_mariadb_config(state, paths);
  std::uint16_t port = configured_port(config);
  {
    auto held = state.process.lock();
    if (holds_running_server(state.process.value(held))) return port;
  }

  if (auto prepared = prepare_run_folders(paths); !prepared) return make_error(kStartFailed, prepared.error());
  // Before the data folder is looked at: a server still running there must not see it rebuilt.
  if (auto cleared = stop_leftover_server(paths, timings); !cleared) return std::move(cleared).take_error();

  // Only now that no server of ours runs on it may the data folder be rebuilt.
  if (!system_database_present(paths)) {
    if (auto rebuilt = reinitialise_data_dir(paths, config); !rebuilt) return std::move(rebuilt).take_error();
  }

  port = choose_port(port);

  platform::SpawnOptions options{.argv = server_command(paths, port)};
  const std::string program = options.argv.front();
  auto spawned = platform::Child::spawn(options);
  if (!spawned) return make_error(kStartFailed, platform::spawn_failure_cause(spawned.error(), program));
  const pid_t pid = spawned->pid();
  state.process.put(std::move(*spawned));
  log::info(kTarget, "MariaDB started on port {} (PID: {})", port, pid);

  if (auto serving = wait_until_serving(state, paths, pid, timings); !serving) return std::move(serving).take_error();
  record_moved_port(paths, state, config, port);

  if (config) {
    // A failure leaves the server running; the next start tries again.
    if (auto removed = remove_anonymous_access_once(paths, config->root_password); !removed) {
      log::warn(kTarget, "Failed to remove anonymous MariaDB accounts: {}", removed.error());
    }
  }
  return port;
}

void stop_mariadb(MariaDBProcessState& state, const ServiceTimings& timings) {
  // Held for the whole stop: a start meanwhile would find the old server still holding the port.
  auto held = state.process.lock();
  auto& slot = state.process.value(held);
  if (!slot) return;
  stop_child(*slot, timings);
  slot.reset();
}

Json get_mariadb_config(const MariaDBPaths& paths, MariaDBProcessState& state) {
  auto config = cached_mariadb_config(state, paths);
  if (!config) return nullptr;
  Json reply = Json::object();
  reply["port"] = config->port;
  reply["root_password"] = config->root_password;
  return reply;
}

std::string generate_mysql_connection_string(const DatabaseConfig& config) {
  return fmt::format(kConnectionStringTemplate, config.username, config.password, config.host, config.port,
                     config.database);
}

}  // namespace qbh::mariadb
