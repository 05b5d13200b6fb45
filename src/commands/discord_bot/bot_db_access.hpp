#pragma once
// The bot database pool for the administration commands: the one held in `DiscordBotState`, or the
// database opened on first use and kept there.
#include "command_layer/app_handle.hpp"
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"

namespace qbh::commands::discord_bot {

inline constexpr const char* kAppDataDirFailed = "Failed to get app data dir: {}";
inline constexpr const char* kCreateDataDirFailed = "Failed to create app data dir: {}";

// The slot stays locked for the whole open, so two first calls open the file once and the second
// gets the first one's pool.
Result<qbh::discord_bot::BotDb> open_bot_db(const app::AppHandle& app,
                                            const qbh::discord_bot::BotDbSettings& settings = {});

}  // namespace qbh::commands::discord_bot
