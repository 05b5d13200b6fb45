/*
 * Kicks a player through txAdmin and turns the reply into a plain success or error. The command
 * handler builds the client from the app's configuration and hands it to kick_player, which needs
 * nothing else from the app.
 */
#include "commands/framework/kick_command.hpp"

#include "commands/discord_bot/txadmin_access.hpp"
#include "core/log.hpp"

namespace qbh::framework {

Result<void> kick_player(discord_bot::TxAdminClient& client, std::uint32_t server_id, const std::string& reason) {
  // The id travels as decimal text, 12 as "12", in the request and in both log lines.
  const std::string player = std::to_string(server_id);
  auto kicked = discord_bot::txadmin_kick_player(client, player, reason);
  if (!kicked) return std::move(kicked).take_error();
  if (kicked->success) {
    log::info(log::targets::kFramework, kKicked, player, reason);
    return success();
  }
  // A refusal that carries no message still fails, with an empty error text.
  const std::string message = kicked->message.value_or("");
  log::error(log::targets::kFramework, kKickFailed, player, message);
  return make_error(message);
}

void register_kick_command(app::CommandTable& table) {
  using app::AppHandle;
  using app::Arg;
  using app::args;
  table.add("framework_kick_player", app::Mode::task, args(Arg<std::uint32_t>{"serverId"}, Arg<std::string>{"reason"}),
            [](const AppHandle& app, std::uint32_t server_id, const std::string& reason) -> Result<void> {
              auto client = discord_bot_commands::txadmin_client_from_config(app);
              // Without a client the call ends here and no kick is sent.
              if (!client) return std::move(client).take_error();
              return kick_player(*client, server_id, reason);
            });
}

}  // namespace qbh::framework
