#include "commands/fxserver/server_cfg_commands.hpp"

#include "core/system_text.hpp"
#include "fxserver/server_cfg.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qbh::fxserver {

void register_server_cfg_commands(app::CommandTable& table) {
  using app::AppHandle;
  using app::Arg;
  using app::args;
  using app::Mode;
  using app::OptArg;
  table.add("resolve_server_cfg_path", Mode::once, args(Arg<AbsolutePath>{"serverPath"}),
            [](const AppHandle&, const std::string& server_path) -> Result<Json> {
              return Json(locate_server_cfg(server_path));
            });
  table.add("sync_server_cfg", Mode::once,
            args(Arg<AbsolutePath>{"serverPath"}, Arg<std::uint32_t>{"maxPlayers"}, OptArg<std::string>{"relayIp"}),
            [](const AppHandle&, const std::string& server_path, std::uint32_t max_players,
               const std::optional<std::string>& relay_ip) -> Result<Json> {
              auto synced = sync_server_cfg(server_path, max_players, relay_ip);
              if (!synced) return std::move(synced).take_error();
              return synced->to_json();
            });
}

}  // namespace qbh::fxserver
