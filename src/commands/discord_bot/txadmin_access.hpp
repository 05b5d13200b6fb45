#pragma once
// A txAdmin client logged in with the bot's stored txAdmin access, for an interface command that
// talks to txAdmin once (the framework's player kick); dropped with its session afterwards.
#include "command_layer/app_handle.hpp"
#include "core/result.hpp"
#include "discord_bot/services/txadmin.hpp"

namespace qbh::discord_bot_commands {

Result<qbh::discord_bot::TxAdminClient> txadmin_client_from_config(const app::AppHandle& app);

}  // namespace qbh::discord_bot_commands
