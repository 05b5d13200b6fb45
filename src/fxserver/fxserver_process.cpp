#include "fxserver/fxserver_process.hpp"

#include "core/http_client.hpp"
#include "core/json_decode.hpp"
#include "core/log.hpp"
#include "core/system_text.hpp"
#include "fxserver/executable.hpp"
#include "platform/opener.hpp"
#include "platform/peers.hpp"
#include "platform/process.hpp"
#include "platform/profile.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qbh::fxserver {

namespace stdfs = std::filesystem;

namespace {

constexpr auto kTarget = log::targets::kFxServer;

constexpr const char* kStartFailed = "Failed to start FXServer: {}";
constexpr const char* kLaunchFailed = "Failed to launch FXServer: {}";
constexpr const char* kStopFailed = "Failed to stop FXServer: {}";
constexpr const char* kGroupOutlivedKill = "processes of its group (PID: {}) still run {} ms after the kill";
constexpr const char* kOpenBrowserFailed = "Failed to open browser: {}";
constexpr const char* kNotFoundAt = "{} not found at: {}";

constexpr const char* kTxAdminPortVariable = "TXADMIN_PORT";
constexpr const char* kTxAdminVerboseVariable = "TXADMIN_VERBOSE";
constexpr const char* kTxAdminDataPathVariable = "TXADMIN_DATA_PATH";
constexpr const char* kCfxKeyVariable = "TXHOST_DEFAULT_CFXKEY";
constexpr const char* kServerNameVariable = "TXHOST_DEFAULT_NAME";
constexpr const char* kDbHostVariable = "TXHOST_DEFAULT_DBHOST";
constexpr const char* kDbPortVariable = "TXHOST_DEFAULT_DBPORT";
constexpr const char* kDbUserVariable = "TXHOST_DEFAULT_DBUSER";
constexpr const char* kDbPassVariable = "TXHOST_DEFAULT_DBPASS";
constexpr const char* kDbNameVariable = "TXHOST_DEFAULT_DBNAME";
constexpr const char* kRecipeVariable = "TXHOST_DEFAULT_RECIPE";

// Server keys issued by the game's key service begin with this.
constexpr std::string_view kServerKeyPrefix = "cfxk_";
constexpr std::size_t kServerKeyMinimumExclusive = 10;

constexpr std::string_view kQbCoreRecipeUrl = "https://raw.githubusercontent.com/qbcore-framework/txAdminRecipe/main/qbcore.yaml";
constexpr std::string_view kEsxRecipeUrl = "https://raw.githubusercontent.com/esx-framework/esx-recipes/main/recipe.yaml";

constexpr int kFirstSuccessStatus = 200;
constexpr int kLastReadyStatus = 399;

// The console lines of this module go to standard output, never to the log; flushed per line so
// they show up while the application runs with its output in a file or a pipe.
template <typename... Args>
void console(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print("[FXServer] {}\n", fmt::format(format, std::forward<Args>(args)...));
  std::fflush(stdout);
}

// With the lock held: a held child that has ended is reaped and dropped.
bool holds_running_child(FxServerState& state) {
  if (!state.child) return false;
  if (!state.child->has_exited()) return true;
  state.child.reset();
  return false;
}

Json launch_info(pid_t pid) {
  const std::uint16_t port = platform::peers::txadmin_port();
  Json info = Json::object();
  info["pid"] = static_cast<std::uint32_t>(pid);
  info["txadmin_port"] = port;
  info["txadmin_url"] = fmt::format(kTxAdminUrlTemplate, port);
  info["txadmin_pin"] = nullptr;
  return info;
}

void announce_started(const EventSink& events, pid_t pid) {
  log::info(kTarget, "FXServer started (PID: {})", pid);
  // The interface learns the state from the reply as well; a lost event changes nothing here.
  events(kStartedEvent, Json(static_cast<std::uint32_t>(pid)));
}

std::string txadmin_port_text() { return fmt::format("{}", platform::peers::txadmin_port()); }

// Spawns the program and puts it into the slot; the caller holds the lock and has checked that no
// running child is held, so nothing is dropped.
Result<pid_t> spawn_into(FxServerState& state, platform::SpawnOptions options, const char* failure_text) {
  const std::string program = options.argv.front();
  // txAdmin runs the game server as a child of its own: stopping the group stops both, and the
  // server counts as running for as long as any process of the group does.
  options.own_process_group = true;
  options.ends_with_its_group = true;
  auto child = platform::Child::spawn(options);
  if (!child) {
    const std::string cause = platform::spawn_failure_cause(child.error(), program);
    log::error(kTarget, fmt::runtime(failure_text), cause);
    return make_error(fmt::runtime(failure_text), cause);
  }
  const pid_t pid = child->pid();
  state.child = std::move(*child);
  return pid;
}

}  // namespace

Result<TxAdminLaunchConfig> TxAdminLaunchConfig::from_json(const Json& value) {
  json_decode::RecordReader reader(value, "TxAdminLaunchConfig");
  TxAdminLaunchConfig config;
  config.server_path = reader.required<AbsolutePath>("server_path").text;
  config.tx_data_path = reader.optional<std::string>("tx_data_path");
  config.cfx_key = reader.required<std::string>("cfx_key");
  config.server_name = reader.required<std::string>("server_name");
  config.database = reader.optional<mariadb::DatabaseConfig>("database");
  config.recipe_url = reader.optional<std::string>("recipe_url");
  if (reader.error()) return *reader.error();
  return config;
}

Result<bool> is_fxserver_running(FxServerState& state) {
  std::lock_guard held(state.mutex);
  return holds_running_child(state);
}

Result<Json> start_fxserver(FxServerState& state, const EventSink& events, const std::string& server_path) {
  pid_t pid = -1;
  {
    // Held from the running check to storing the child, so overlapping starts cannot both pass the
    // check and leave one server running untracked. Finding the program is a folder listing, and
    // spawning returns once the program runs, so the lock is never held for long.
    std::lock_guard held(state.mutex);
    if (holds_running_child(state)) return make_error(kAlreadyRunning);

    auto found = find_server_executable(server_path);
    if (!found) {
      log::error(kTarget, "{}", found.error());
      return std::move(found).take_error();
    }
    const std::string program = display_path(found->program);
    if (found->build) console("Using highest version artifact ({}): {}", *found->build, program);

    platform::SpawnOptions options;
    // The launcher itself, no arguments and no shell in between.
    options.argv = {found->program.string()};
    // The real folder, not its display form: a name that isn't valid UTF-8 must still be entered.
    options.working_dir = found->working_dir;
    options.env_overrides = {{kTxAdminPortVariable, txadmin_port_text()}};
    options.stdin_mode = platform::Stdio::inherit;
    options.stdout_mode = platform::Stdio::null;
    options.stderr_mode = platform::Stdio::null;
    console("Starting from: {}", program);
    console("Working dir: {}", display_path(found->working_dir));

    auto spawned = spawn_into(state, std::move(options), kStartFailed);
    if (!spawned) return std::move(spawned).take_error();
    pid = *spawned;
  }
  announce_started(events, pid);
  return launch_info(pid);
}

Result<void> stop_fxserver(FxServerState& state, const EventSink& events, const ProcessTimings& timings) {
  // Held across the whole stop: a start meanwhile would find the old server still holding its ports.
  std::lock_guard held(state.mutex);
  if (!state.child) return success();
  auto& child = *state.child;
  const pid_t pid = child.pid();

  auto terminated = child.terminate();
  // A refused signal still counts when the process is known to have ended.
  if (!terminated && !child.has_exited()) {
    log::error(kTarget, kStopFailed, terminated.error());
    return make_error(kStopFailed, terminated.error());
  }
  // The waits cover the whole process group: the launcher may end at once while the server it
  // started still holds the game's ports.
  if (!child.wait_for(timings.stop_grace)) {
    log::warn(kTarget, "FXServer (PID: {}) did not end within {} ms; killing its process group", pid,
              timings.stop_grace.count());
    (void)child.kill();
    if (!child.wait_for(timings.kill_wait)) {
      // Still held, so a later stop can try again; reporting it stopped would let a start run into it.
      log::error(kTarget, kStopFailed, fmt::format(kGroupOutlivedKill, pid, timings.kill_wait.count()));
      return make_error(kStopFailed, fmt::format(kGroupOutlivedKill, pid, timings.kill_wait.count()));
    }
  }
  events(kStoppedEvent, Json(nullptr));
  state.child.reset();
  log::info(kTarget, "FXServer stopped (PID: {})", pid);
  return success();
}

Result<Json> launch_fxserver_with_txadmin(FxServerState& state, const EventSink& events,
                                          const TxAdminLaunchConfig& config) {
  pid_t pid = -1;
  {
    // Shares the start's lock discipline: a first launch must never replace, and so lose track of,
    // a server that is still running.
    std::lock_guard held(state.mutex);
    if (holds_running_child(state)) return make_error(kAlreadyRunning);

    const stdfs::path server_path(config.server_path);
    const stdfs::path program = top_level_program(server_path);
    std::error_code missing;
    if (!stdfs::exists(program, missing)) {
      return make_error(kNotFoundAt, platform::profile::kFxServerProgram, display_path(program));
    }

    // The set-up values, secrets among them, travel in the environment only: never on the command
    // line, in a console line or in the log.
    std::vector<std::pair<std::string, std::string>> environment = {
        {kCfxKeyVariable, config.cfx_key},
        {kServerNameVariable, config.server_name},
        {kTxAdminPortVariable, txadmin_port_text()},
        {kTxAdminVerboseVariable, "true"},
    };
    // Variables this launch leaves out are also cleared from what the child inherits, so a stale
    // value in the application's own environment never reaches txAdmin's set-up.
    std::vector<std::string> removals;
    if (config.tx_data_path) {
      environment.emplace_back(kTxAdminDataPathVariable, *config.tx_data_path);
    } else {
      removals.emplace_back(kTxAdminDataPathVariable);
    }
    if (config.database) {
      const auto& db = *config.database;
      console("Setting database env vars:");
      console("  {}={}", kDbHostVariable, db.host);
      console("  {}={}", kDbPortVariable, db.port);
      console("  {}={}", kDbUserVariable, db.username);
      console("  {}={}", kDbNameVariable, db.database);
      environment.emplace_back(kDbHostVariable, db.host);
      environment.emplace_back(kDbPortVariable, fmt::format("{}", db.port));
      environment.emplace_back(kDbUserVariable, db.username);
      environment.emplace_back(kDbPassVariable, db.password);
      environment.emplace_back(kDbNameVariable, db.database);
    } else {
      removals.insert(removals.end(), {kDbHostVariable, kDbPortVariable, kDbUserVariable, kDbPassVariable, kDbNameVariable});
    }
    if (config.recipe_url) {
      environment.emplace_back(kRecipeVariable, *config.recipe_url);
    } else {
      removals.emplace_back(kRecipeVariable);
    }

    std::string names;
    for (const auto& [name, value] : environment) names += (names.empty() ? "" : ", ") + name;
    log::info(kTarget, "Launching FXServer for txAdmin's first-run set-up with {}", names);

    stdfs::path absolute = program;
    std::error_code error;
    if (auto made = stdfs::absolute(program, error); !error) absolute = made;

    platform::SpawnOptions options;
    options.argv = {absolute.string()};
    options.working_dir = server_path;
    options.env_overrides = std::move(environment);
    options.env_removals = std::move(removals);
    options.stdin_mode = platform::Stdio::inherit;
    options.stdout_mode = platform::Stdio::null;
    options.stderr_mode = platform::Stdio::null;
    console("Launching from: {}", display_path(program));
    console("Working dir: {}", display_path(server_path));

    auto spawned = spawn_into(state, std::move(options), kLaunchFailed);
    if (!spawned) return std::move(spawned).take_error();
    pid = *spawned;
  }
  announce_started(events, pid);
  return launch_info(pid);
}

Result<bool> wait_for_txadmin_ready(std::uint16_t port, std::uint32_t timeout_seconds, const ProcessTimings& timings) {
  using Clock = std::chrono::steady_clock;
  http::ClientOptions options;
  // A redirect already shows that txAdmin answers; following it could also lead off this machine.
  options.max_redirects = 0;
  options.connect_timeout = timings.readiness_request_timeout;
  options.total_timeout = timings.readiness_request_timeout;
  http::Client client(options);

  http::Request request;
  request.url = fmt::format(kTxAdminUrlTemplate, port);
  const auto limit = std::chrono::seconds(timeout_seconds);
  const auto started = Clock::now();
  const auto discard_head = [](const http::Response&) { return true; };
  const auto discard_body = [](std::string_view) { return true; };
  while (true) {
    const auto elapsed = Clock::now() - started;
    if (elapsed >= limit) return false;
    // No request runs past the caller's time limit.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(limit - elapsed);
    request.timeout = std::min(timings.readiness_request_timeout, remaining);
    auto response = client.send_streaming(request, discard_head, discard_body);
    if (response && response->status >= kFirstSuccessStatus && response->status <= kLastReadyStatus) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - (Clock::now() - started));
    if (left <= std::chrono::milliseconds::zero()) return false;
    std::this_thread::sleep_for(std::min(timings.readiness_retry_pause, left));
  }
}

bool check_server_path_valid(const std::string& server_path) { return is_server_folder(server_path); }

std::optional<std::string> get_recipe_url(std::string_view framework) {
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(framework.data(), static_cast<std::int32_t>(framework.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  if (lowered == "qbcore") return std::string(kQbCoreRecipeUrl);
  if (lowered == "esx") return std::string(kEsxRecipeUrl);
  return std::nullopt;
}

bool validate_server_key(std::string_view key) {
  return key.size() > kServerKeyMinimumExclusive && key.starts_with(kServerKeyPrefix);
}

Result<void> open_txadmin_browser(std::uint16_t port) {
  auto opened = platform::open_with_default_handler(fmt::format(kTxAdminUrlTemplate, port));
  if (!opened) return make_error(kOpenBrowserFailed, opened.error());
  return success();
}

}  // namespace qbh::fxserver
