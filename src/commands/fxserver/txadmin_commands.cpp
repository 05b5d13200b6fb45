#include "commands/fxserver/txadmin_commands.hpp"

#include "fxserver/txadmin_whitelist.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qbh::fxserver {

void register_txadmin_commands(app::CommandTable& table) {
  using app::Arg;
  using app::args;
  using app::Mode;
  using app::OptArg;
  table.add("txadmin_get_whitelist", Mode::task,
            args(Arg<std::uint16_t>{"port"}, Arg<std::string>{"username"}, Arg<std::string>{"password"}),
            [](const app::AppHandle&, std::uint16_t port, std::string username, std::string password) -> Result<Json> {
              auto settings = get_txadmin_whitelist(TxAdminAccess{port, std::move(username), std::move(password)});
              if (!settings) return std::move(settings).take_error();
              return settings->to_json();
            });
  table.add("txadmin_save_whitelist", Mode::task,
            args(Arg<std::uint16_t>{"port"}, Arg<std::string>{"username"}, Arg<std::string>{"password"},
                 Arg<std::string>{"mode"}, OptArg<std::string>{"rejectionMessage"},
                 OptArg<std::vector<std::string>>{"discordRoles"}),
            [](const app::AppHandle&, std::uint16_t port, std::string username, std::string password, std::string mode,
               std::optional<std::string> rejection_message,
               std::optional<std::vector<std::string>> discord_roles) -> Result<Json> {
              return save_txadmin_whitelist(
                  TxAdminAccess{port, std::move(username), std::move(password)},
                  TxAdminWhitelistChange{std::move(mode), std::move(rejection_message), std::move(discord_roles)});
            });
}

}  // namespace qbh::fxserver
