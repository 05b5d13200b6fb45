#pragma once
// The bot database pool for the interface's bot commands: the one held in `DiscordBotState`, or the
// database opened on first use and kept there. An opening copies the legacy bot data from the
// private MariaDB server when the bot database has no configuration yet, and after a complete copy
// starts the clean-up of the legacy database.
#include "core/result.hpp"
#include "discord_bot/admin/bot_admin_context.hpp"
#include "discord_bot/db/bot_db_pool.hpp"

namespace qbh::discord_bot {

inline constexpr const char* kMigrationSkipped = "MariaDB migration skipped or failed: {}";

// The slot stays locked for the whole open, so two first calls open the file once and the second
// gets the first one's pool.
Result<BotDb> open_bot_db(const BotAdminContext& context);

// When the bot database has no configuration row and the private server's configuration exists:
// the copy, its failure logged as a warning. True after a complete copy.
Result<bool> copy_legacy_data_if_unconfigured(BotDbPool& pool, const BotAdminContext& context);

}  // namespace qbh::discord_bot
