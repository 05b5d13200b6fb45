#pragma once
// The interface's bot commands: start, stop and status of the bot.
namespace qbh::app {
class CommandTable;
class AppHandle;
}  // namespace qbh::app

namespace qbh::discord_bot_commands {

void register_commands(app::CommandTable& table);

// Gives the bot's managed state its stop routine, which the exit clean-up runs.
void install_stop_routine(const app::AppHandle& app);

}  // namespace qbh::discord_bot_commands
