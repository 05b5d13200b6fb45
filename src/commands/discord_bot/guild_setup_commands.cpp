/*
 * Adds one command that builds an admin context from the app handle on each call, hands it with
 * the guild id to the bot's admin layer and returns that function's result.
 */
#include "commands/discord_bot/guild_setup_commands.hpp"

#include <string>

#include "commands/discord_bot/admin_context.hpp"
#include "discord_bot/admin/guild_setup_status.hpp"

namespace qbh::discord_bot_commands {

namespace bot = qbh::discord_bot;

void register_guild_setup_commands(app::CommandTable& table) {
  using app::AppHandle;
  using app::Arg;
  using app::args;
  using app::Mode;

  table.add("discord_bot_get_guild_setup_status", Mode::task, args(Arg<std::string>{"guildId"}),
            [](const AppHandle& app, const std::string& guild_id) {
              return bot::discord_bot_get_guild_setup_status(admin_context(app), guild_id);
            });
}

}  // namespace qbh::discord_bot_commands
