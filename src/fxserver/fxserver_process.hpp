#pragma once
// The FXServer child: whether it runs, starting it from a server folder, stopping it, the one first
// launch that hands txAdmin its set-up values, and the small checks the set-up flow needs around it.
#include "core/event_sink.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "fxserver/fxserver_state.hpp"
#include "mariadb/database_config.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::fxserver {

inline constexpr const char* kStartedEvent = "fxserver-started";
inline constexpr const char* kStoppedEvent = "fxserver-stopped";
inline constexpr const char* kAlreadyRunning = "FXServer is already running";
inline constexpr const char* kTxAdminUrlTemplate = "http://localhost:{}";

// The waits of this module. Every wait is bounded; tests shorten them.
struct ProcessTimings {
  // SIGTERM to the server's process group first, since txAdmin may save its state; a group with
  // members left after this is killed.
  std::chrono::milliseconds stop_grace{5000};
  // After SIGKILL only a process stuck in the kernel lingers; the stop then fails and keeps it held.
  std::chrono::milliseconds kill_wait{5000};
  std::chrono::milliseconds readiness_request_timeout{2000};
  std::chrono::milliseconds readiness_retry_pause{500};
};

// The first launch's settings (snake_case keys; unknown keys are ignored; `server_path` absolute).
struct TxAdminLaunchConfig {
  std::string server_path;
  std::optional<std::string> tx_data_path;
  std::string cfx_key;
  std::string server_name;
  std::optional<mariadb::DatabaseConfig> database;
  std::optional<std::string> recipe_url;

  static Result<TxAdminLaunchConfig> from_json(const Json& value);
};

// "fxserver-started" and "fxserver-stopped" go to `events`.
Result<bool> is_fxserver_running(FxServerState& state);
// FxServerLaunchInfo: pid, txadmin_port, txadmin_url, txadmin_pin (null).
Result<Json> start_fxserver(FxServerState& state, const EventSink& events, const std::string& server_path);
Result<void> stop_fxserver(FxServerState& state, const EventSink& events, const ProcessTimings& timings = {});
Result<Json> launch_fxserver_with_txadmin(FxServerState& state, const EventSink& events,
                                          const TxAdminLaunchConfig& config);
Result<bool> wait_for_txadmin_ready(std::uint16_t port, std::uint32_t timeout_seconds, const ProcessTimings& timings = {});
bool check_server_path_valid(const std::string& server_path);
std::optional<std::string> get_recipe_url(std::string_view framework);
bool validate_server_key(std::string_view key);
Result<void> open_txadmin_browser(std::uint16_t port);

}  // namespace qbh::fxserver
