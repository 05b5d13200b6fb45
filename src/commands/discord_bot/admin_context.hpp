#pragma once
// The bot's view of this run, built from the application handle for each command: the managed
// state, the data folder, the shell's events, the runtime and the private MariaDB server.
#include "command_layer/app_handle.hpp"
#include "discord_bot/admin/bot_admin_context.hpp"

namespace qbh::discord_bot_commands {

qbh::discord_bot::BotAdminContext admin_context(const app::AppHandle& app,
                                                qbh::discord_bot::BotSettings settings = {});

}  // namespace qbh::discord_bot_commands
