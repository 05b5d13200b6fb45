/*
 * Adds four commands to the table, each a thin step from the interface to a function of the bot's
 * admin layer. A call's arguments pass through unchanged, together with an admin context built
 * from the app handle for that call. Nothing is kept here between calls.
 */
#include "commands/discord_bot/guild_data_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "commands/discord_bot/admin_context.hpp"
#include "discord_bot/admin/guild_data_commands.hpp"

namespace qbh::discord_bot_commands {

namespace bot = qbh::discord_bot;

void register_guild_data_commands(app::CommandTable& table) {
  using app::AppHandle;
  using app::Arg;
  using app::args;
  using app::Mode;
  using app::OptArg;

  table.add("discord_bot_get_channels", Mode::task, args(Arg<std::string>{"guildId"}),
            [](const AppHandle& app, const std::string& guild_id) {
              return bot::discord_bot_get_channels(admin_context(app), guild_id);
            });
  table.add("discord_bot_get_roles", Mode::task, args(Arg<std::string>{"guildId"}),
            [](const AppHandle& app, const std::string& guild_id) {
              return bot::discord_bot_get_roles(admin_context(app), guild_id);
            });
  // The names in args pair by position with the lambda's parameters after the app handle, so both
  // lists change together. A missing color arrives as nullopt, which stays distinct from 0.
  table.add("discord_bot_create_role", Mode::task,
            args(Arg<std::string>{"guildId"}, Arg<std::string>{"name"}, OptArg<std::int32_t>{"color"}),
            [](const AppHandle& app, const std::string& guild_id, const std::string& name,
               std::optional<std::int32_t> color) {
              return bot::discord_bot_create_role(admin_context(app), guild_id, name, color);
            });
  table.add("discord_bot_get_invite_url", Mode::task,
            [](const AppHandle& app) { return bot::discord_bot_get_invite_url(admin_context(app)); });
}

}  // namespace qbh::discord_bot_commands
