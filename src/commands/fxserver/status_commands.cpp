#include "commands/fxserver/status_commands.hpp"

#include "core/system_text.hpp"
#include "fxserver/server_status.hpp"

#include <string>

namespace qbh::fxserver {

void register_status_commands(app::CommandTable& table) {
  using app::AppHandle;
  using app::Arg;
  using app::args;
  using app::Mode;
  table.add("get_installed_artifact_version", Mode::task, args(Arg<AbsolutePath>{"serverPath"}),
            [](const AppHandle&, const std::string& server_path) { return get_installed_artifact_version(server_path); });
  table.add("get_fxserver_player_count", Mode::task, [](const AppHandle&) { return get_fxserver_player_count(); });
}

}  // namespace qbh::fxserver
