#pragma once
// What every route of the local bridge server reads: the bot database and the cells of the running
// bot's settings. A configuration change writes the whitelist cells, so the bridge sees it without a
// restart. Each bot start publishes a new one in `DiscordBotState::bridge_state`; the bridge listener,
// one per application run, serves whichever state is published there.
#include "discord_bot/bot_cells.hpp"
#include "discord_bot/db/bot_db_pool.hpp"

#include <memory>

namespace qbh::discord_bot {

struct LocalServerState {
  BotDb pool;
  std::shared_ptr<WhitelistModeCell> whitelist_mode;
  // In clear: the bridge asks Discord for guild members with it.
  std::shared_ptr<TextCell> bot_token;
  std::shared_ptr<TextCell> guild_id;
  std::shared_ptr<WhitelistRoleCell> whitelist_role_id;
};

}  // namespace qbh::discord_bot
