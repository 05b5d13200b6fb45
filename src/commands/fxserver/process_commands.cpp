/*
 * Connects the game server's process commands to the functions that do the work. The running
 * check, start, stop and txAdmin launch share one FxServerState from the app handle, and the last
 * three also get the app's events; the other commands work from their arguments alone. Starting,
 * stopping, waiting and key validation run as tasks, the remaining ones at once.
 */
#include "commands/fxserver/process_commands.hpp"

#include "core/system_text.hpp"
#include "fxserver/fxserver_state.hpp"

namespace qbh::fxserver {

// Registers with the default timings; the overload below takes other ones.
void register_process_commands(app::CommandTable& table) { register_process_commands(table, ProcessTimings{}); }

void register_process_commands(app::CommandTable& table, const ProcessTimings& timings) {
  using app::AppHandle;
  using app::Arg;
  using app::args;
  using app::Mode;
  table.add("is_fxserver_running", Mode::once,
            [](const AppHandle& app) { return is_fxserver_running(app.get<FxServerState>()); });
  table.add("open_txadmin_browser", Mode::once, args(Arg<std::uint16_t>{"port"}),
            [](const AppHandle&, std::uint16_t port) { return open_txadmin_browser(port); });
  table.add("get_recipe_url", Mode::once, args(Arg<std::string>{"framework"}),
            [](const AppHandle&, const std::string& framework) -> Result<Json> {
              auto url = get_recipe_url(framework);
              // A framework name that yields no URL is answered with null, not with an error.
              return url ? Json(*url) : Json(nullptr);
            });
  table.add("check_server_path_valid", Mode::once, args(Arg<AbsolutePath>{"serverPath"}),
            [](const AppHandle&, const std::string& server_path) -> Result<bool> {
              return check_server_path_valid(server_path);
            });
  table.add("validate_server_key", Mode::task, args(Arg<std::string>{"key"}),
            [](const AppHandle&, const std::string& key) -> Result<bool> { return validate_server_key(key); });
  table.add("start_fxserver", Mode::task, args(Arg<AbsolutePath>{"serverPath"}),
            [](const AppHandle& app, const std::string& server_path) {
              return start_fxserver(app.get<FxServerState>(), app.events(), server_path);
            });
  // The timings are captured by copy: the handler stays in the table after this function returns,
  // when the reference parameter may no longer be valid.
  table.add("stop_fxserver", Mode::task, [timings](const AppHandle& app) {
    return stop_fxserver(app.get<FxServerState>(), app.events(), timings);
  });
  table.add("launch_fxserver_with_txadmin", Mode::task, args(Arg<TxAdminLaunchConfig>{"config"}),
            [](const AppHandle& app, const TxAdminLaunchConfig& config) {
              return launch_fxserver_with_txadmin(app.get<FxServerState>(), app.events(), config);
            });
  // The timeout comes with each call, in seconds, while the timings stay as they were at
  // registration.
  table.add("wait_for_txadmin_ready", Mode::task, args(Arg<std::uint16_t>{"port"}, Arg<std::uint32_t>{"timeoutSeconds"}),
            [timings](const AppHandle&, std::uint16_t port, std::uint32_t timeout_seconds) {
              return wait_for_txadmin_ready(port, timeout_seconds, timings);
            });
}

}  // namespace qbh::fxserver
