/*
 * Registers the commands that install, update, remove and inspect the bridge, and the one that
 * reports the server path. Each handler builds a new admin context and leaves the work to the
 * function of the same name. Install, update and status also receive the shared API HTTP client.
 */
#include "commands/discord_bot/bridge_commands.hpp"

#include "commands/discord_bot/admin_context.hpp"
#include "discord_bot/admin/bridge_commands.hpp"
#include "relay/api_client.hpp"

#include <cstdint>
#include <optional>

namespace qbh::discord_bot_commands {

namespace bot = qbh::discord_bot;

void register_bridge_commands(app::CommandTable& table) {
  using app::AppHandle;
  using app::args;
  using app::Mode;
  using app::OptArg;

  table.add("discord_bot_install_bridge", Mode::task, args(OptArg<std::uint16_t>{"port"}),
            [](const AppHandle& app, std::optional<std::uint16_t> port) {
              // A missing port is passed on as unset; no default is chosen here.
              return bot::discord_bot_install_bridge(admin_context(app), api::api_http_client(), port);
            });
  table.add("discord_bot_update_bridge", Mode::task, [](const AppHandle& app) {
    return bot::discord_bot_update_bridge(admin_context(app), api::api_http_client());
  });
  table.add("discord_bot_uninstall_bridge", Mode::task,
            [](const AppHandle& app) { return bot::discord_bot_uninstall_bridge(admin_context(app)); });
  // The return type is spelled out because the error and the encoded record are different types,
  // and both have to convert to one result.
  table.add("discord_bot_check_bridge_status", Mode::task, [](const AppHandle& app) -> Result<Json> {
    auto status = bot::discord_bot_check_bridge_status(admin_context(app), api::api_http_client());
    if (!status) return std::move(status).take_error();
    return encode_record(*status);
  });
  table.add("discord_bot_get_server_path", Mode::task, [](const AppHandle& app) -> Result<Json> {
    auto paths = bot::discord_bot_get_server_path(admin_context(app));
    if (!paths) return std::move(paths).take_error();
    return encode_record(*paths);
  });
}

}  // namespace qbh::discord_bot_commands
