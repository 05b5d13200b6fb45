/*
 * Puts the framework service's commands into the command table as thin handlers that call the
 * lifecycle or server.cfg functions and turn the outcome into JSON or an error. Start, stop,
 * status and the key query share the one FrameworkState the app handle gives out, so a key stored
 * by a start is what the key query reads until a stop clears it.
 */
#include "commands/framework/framework_commands.hpp"

#include "commands/framework/data_commands.hpp"
#include "commands/framework/framework_cfg.hpp"
#include "commands/framework/kick_command.hpp"
#include "commands/framework/lifecycle.hpp"
#include "core/system_text.hpp"

namespace qbh::framework {

void register_commands(app::CommandTable& table) {
  using app::AppHandle;
  using app::Arg;
  using app::args;
  using app::Mode;

  table.add("framework_start_server", Mode::task, [](const AppHandle& app) -> Result<Json> {
    // A call while the service runs gets the held key back, so the caller needn't ask for the
    // status first.
    auto key = launch_framework_server(app, app.get<FrameworkState>());
    if (!key) return std::move(key).take_error();
    return Json(std::move(*key));
  });
  table.add("framework_stop_server", Mode::task, [](const AppHandle& app) -> Result<Json> {
    // A stop has no failure to report: the answer is null, also when nothing was running.
    stop_framework_server(app.get<FrameworkState>());
    return Json(nullptr);
  });
  table.add("framework_get_status", Mode::once,
            [](const AppHandle& app) -> Result<Json> { return framework_status(app.get<FrameworkState>()); });
  table.add("framework_get_api_key", Mode::once, [](const AppHandle& app) -> Result<Json> {
    const auto key = app.get<FrameworkState>().api_key.copy();
    return key ? Json(*key) : Json(nullptr);
  });
  // Works from its arguments alone and never looks at FrameworkState, so it writes what the caller
  // passes, whether the service runs or not.
  table.add("sync_framework_cfg", Mode::once,
            args(Arg<AbsolutePath>{"serverPath"}, Arg<std::string>{"apiKey"}, Arg<std::string>{"rconPassword"}),
            [](const AppHandle&, const std::string& server_path, const std::string& api_key,
               const std::string& rcon_password) -> Result<void> {
              return sync_framework_server_cfg(server_path, api_key, rcon_password);
            });
  register_data_commands(table);
  register_kick_command(table);
}

}  // namespace qbh::framework
