/*
 * Registers the commands that read, create, change, refresh and delete the bot's configuration,
 * and the one that stores the txAdmin login. The handlers add no checks of their own: each builds
 * a new admin context, forwards its arguments and returns the result of the function of the same
 * name.
 */
#include "commands/discord_bot/config_commands.hpp"

#include <cstdint>
#include <string>

#include "commands/discord_bot/admin_context.hpp"
#include "discord_bot/admin/config_commands.hpp"
#include "discord_bot/db/records.hpp"

namespace qbh::discord_bot_commands {

namespace bot = qbh::discord_bot;

void register_config_commands(app::CommandTable& table) {
  using app::AppHandle;
  using app::Arg;
  using app::args;
  using app::Mode;

  table.add("discord_bot_get_config", Mode::task,
            [](const AppHandle& app) { return bot::discord_bot_get_config(admin_context(app)); });
  // Arguments bind to the handler's parameters by position. Guild id and token are both strings,
  // so a swapped order would compile and store each in the other's place.
  table.add("discord_bot_create_config", Mode::task, args(Arg<std::string>{"guildId"}, Arg<std::string>{"botToken"}),
            [](const AppHandle& app, const std::string& guild_id, const std::string& bot_token) {
              return bot::discord_bot_create_config(admin_context(app), guild_id, bot_token);
            });
  table.add("discord_bot_update_config", Mode::task, args(Arg<bot::BotConfigUpdate>{"update"}),
            [](const AppHandle& app, bot::BotConfigUpdate update) {
              // The update is taken by value so that it can be moved on instead of copied.
              return bot::discord_bot_update_config(admin_context(app), std::move(update));
            });
  table.add("discord_bot_store_txadmin_credentials", Mode::task,
            args(Arg<std::string>{"username"}, Arg<std::string>{"password"}, Arg<std::int32_t>{"port"}),
            [](const AppHandle& app, const std::string& username, const std::string& password, std::int32_t port) {
              return bot::discord_bot_store_txadmin_credentials(admin_context(app), username, password, port);
            });
  table.add("discord_bot_refresh_info", Mode::task,
            [](const AppHandle& app) { return bot::discord_bot_refresh_info(admin_context(app)); });
  table.add("discord_bot_delete_config", Mode::task,
            [](const AppHandle& app) { return bot::discord_bot_delete_config(admin_context(app)); });
}

}  // namespace qbh::discord_bot_commands
