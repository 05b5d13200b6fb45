#include "commands/mariadb/mariadb_service.hpp"

#include "commands/mariadb/console.hpp"
#include "commands/mariadb/mariadb_config.hpp"
#include "commands/mariadb/mariadb_paths.hpp"
#include "commands/mariadb/mariadb_state.hpp"
#include "commands/mariadb/port_probe.hpp"
#include "commands/mariadb/reinitialise.hpp"
#include "commands/mariadb/server_programs.hpp"
#include "core/log.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace qbh::mariadb {

namespace stdfs = std::filesystem;

namespace {

constexpr auto kTarget = log::targets::kMariaDb;
constexpr const char* kConnectionStringTemplate = "mysql://{}:{}@{}:{}/{}";
constexpr std::chrono::milliseconds kStartPoll{50};
// After SIGKILL only a process stuck in the kernel lingers; it is then left to the background reaper.
constexpr std::chrono::milliseconds kKillWait{5000};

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

bool accepts_connection(std::uint16_t port) {
  UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_fd.valid()) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Loopback connects are answered at once: accepted, or refused while nothing listens.
  return ::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// The configured port when it is free, else the first free one from the default port up. A moved
// port is saved and cached when a configuration exists; without one it serves this start only.
std::uint16_t choose_port(const app::AppHandle& app, MariaDBProcessState& state, std::optional<MariaDBConfig> config,
                          std::uint16_t port) {
  if (usable_port(port)) return port;
  console::line("Port {} is not available, finding an alternative...", port);
  const std::uint16_t found = find_available_port(kDefaultPort);
  if (found == port) return port;
  console::line("Using port {} instead", found);
  if (config) {
    config->port = found;
    // The server still runs on the new port this time; the next start simply moves again.
    if (auto saved = save_mariadb_config(app, *config); !saved) {
      log::warn(kTarget, "Failed to save the new MariaDB port: {}", saved.error());
    }
    state.config.put(*config);
  }
  return found;
}

// Until the server accepts connections or the wait is over; a server that ends meanwhile is taken out
// of the slot and the start fails with how it ended.
Result<std::uint16_t> wait_until_listening(MariaDBProcessState& state, pid_t pid, std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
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
    }
    if (accepts_connection(port)) return port;
    if (std::chrono::steady_clock::now() >= deadline) return port;
    std::this_thread::sleep_for(kStartPoll);
  }
}

}  // namespace

Result<Json> check_mariadb_status(const app::AppHandle& app) {
  auto paths = mariadb_paths(app);
  if (!paths) return std::move(paths).take_error();
  auto& state = app.get<MariaDBProcessState>();
  const bool is_installed = installed(*paths);
  const std::uint16_t port = configured_port(cached_mariadb_config(state, app));
  bool running = false;
  {
    auto held = state.process.lock();
    running = holds_running_server(state.process.value(held));
  }
  Json status = Json::object();
  status["installed"] = is_installed;
  status["running"] = running;
  status["version"] = is_installed ? Json(kMariaDbVersion) : Json(nullptr);
  status["port"] = port;
  status["data_dir"] = utf8::to_lossy(paths->data_dir.string());
  return status;
}

Result<std::uint16_t> start_mariadb(const app::AppHandle& app) {
  auto paths = mariadb_paths(app);
  if (!paths) return std::move(paths).take_error();
  if (!installed(*paths)) return make_error(kNotInstalled);
  auto& state = app.get<MariaDBProcessState>();

  // One start at a time, from the running check until the new server is up or has failed: two starts
  // would otherwise both launch a server, or one re-initialise the data folder under the other's.
  std::lock_guard guard(state.start_guard);
  const auto config = cached_mariadb_config(state, app);
  std::uint16_t port = configured_port(config);
  {
    auto held = state.process.lock();
    if (holds_running_server(state.process.value(held))) return port;
  }

  // Only now that no server of ours runs on it may the data folder be rebuilt.
  if (!system_database_present(*paths)) {
    if (auto rebuilt = reinitialise_data_dir(*paths, config); !rebuilt) return std::move(rebuilt).take_error();
  }

  port = choose_port(app, state, config, port);

  platform::SpawnOptions options{.argv = server_command(*paths, port)};
  const std::string program = options.argv.front();
  auto spawned = platform::Child::spawn(options);
  if (!spawned) return make_error(kStartFailed, platform::spawn_failure_cause(spawned.error(), program));
  const pid_t pid = spawned->pid();
  state.process.put(std::move(*spawned));
  log::info(kTarget, "MariaDB started on port {} (PID: {})", port, pid);

  return wait_until_listening(state, pid, port);
}

void stop_mariadb(const app::AppHandle& app) {
  auto& state = app.get<MariaDBProcessState>();
  // Held for the whole stop: a start meanwhile would find the old server still holding the port.
  auto held = state.process.lock();
  auto& slot = state.process.value(held);
  if (!slot) return;
  platform::Child& server = *slot;
  (void)server.terminate();
  if (!server.wait_for(kStopGrace)) {
    (void)server.kill();
    // Dropping a Child waits without a bound; one that outlasts the kill is reaped in the background.
    if (!server.wait_for(kKillWait)) server.detach();
  }
  slot.reset();
}

Json get_mariadb_config(const app::AppHandle& app) {
  auto config = cached_mariadb_config(app.get<MariaDBProcessState>(), app);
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

void register_service_commands(app::CommandTable& table) {
  using app::AppHandle;
  using app::Arg;
  using app::args;
  using app::Mode;
  table.add("check_mariadb_status", Mode::once, check_mariadb_status);
  table.add("start_mariadb", Mode::task, start_mariadb);
  table.add("stop_mariadb", Mode::once, [](const AppHandle& app) -> Result<void> {
    stop_mariadb(app);
    return success();
  });
  table.add("get_mariadb_config", Mode::once, [](const AppHandle& app) -> Result<Json> { return get_mariadb_config(app); });
  table.add("generate_mysql_connection_string", Mode::once, args(Arg<DatabaseConfig>{"config"}),
            [](const AppHandle&, const DatabaseConfig& config) -> Result<std::string> {
              return generate_mysql_connection_string(config);
            });
}

}  // namespace qbh::mariadb
