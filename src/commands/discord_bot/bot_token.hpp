#pragma once
// The bot token in clear, for the administration commands that call Discord's REST API.
#include "command_layer/app_handle.hpp"
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"

#include <string>

namespace qbh::commands::discord_bot {

inline constexpr const char* kNoBotConfig = "No bot configuration found";

// A sealed token is opened with the key of `load_secret_key`; a token an older row holds in clear is
// used as it is stored. No error text carries the token, sealed or not.
Result<std::string> load_bot_token(const app::AppHandle& app, const qbh::discord_bot::BotDbSettings& settings = {});

}  // namespace qbh::commands::discord_bot
