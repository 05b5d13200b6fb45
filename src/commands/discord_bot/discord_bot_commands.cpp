/*
 * Registers start, stop and status of the bot, and installs the routine that stops it through the
 * shared state.
 */
#include "commands/discord_bot/discord_bot_commands.hpp"

#include "command_layer/command_table.hpp"
#include "commands/discord_bot/admin_context.hpp"
#include "discord_bot/admin/lifecycle.hpp"
#include "discord_bot/stop_bot.hpp"

namespace qbh::discord_bot_commands {

namespace bot = qbh::discord_bot;

void register_commands(app::CommandTable& table) {
  using app::AppHandle;
  using app::Mode;
  table.add("discord_bot_start", Mode::task, [](const AppHandle& app) -> Result<Json> {
    auto status = bot::discord_bot_start(admin_context(app));
    if (!status) return std::move(status).take_error();
    return encode_record(*status);
  });
  table.add("discord_bot_stop", Mode::task, [](const AppHandle& app) -> Result<void> {
    bot::discord_bot_stop(admin_context(app));
    // Stopping reports no outcome, so the command answers with success once the call returns.
    return success();
  });
  table.add("discord_bot_status", Mode::task, [](const AppHandle& app) -> Result<Json> {
    // Status reads the managed state directly and needs no admin context.
    return encode_record(bot::discord_bot_status(app.get<bot::DiscordBotState>()));
  });
}

void install_stop_routine(const app::AppHandle& app) {
  // The routine is stored in the state and runs later, so it keeps its own copy of the handle. The
  // stop token is not used.
  app.get<bot::DiscordBotState>().stop_bot = [app](std::stop_token) {
    auto& state = app.get<bot::DiscordBotState>();
    bot::stop_bot(state, app.events());
  };
}

}  // namespace qbh::discord_bot_commands
