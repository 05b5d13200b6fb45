#pragma once
// What every route of the local bridge server reads: the bot database and the cells of the running
// bot's settings. A configuration change writes the whitelist cells, so the bridge sees it without a
// restart. Each bot start makes a new one and hands it to the bridge listener, one per application
// run, which serves the last one handed to it.
#include "discord/rest_client.hpp"
#include "discord_bot/bot_cells.hpp"
#include "discord_bot/bridge/own_role_changes.hpp"
#include "discord_bot/db/bot_db_pool.hpp"

#include <memory>

namespace qbh::discord_bot {

struct LocalServerState {
  // The bridge's own pool on the bot database: a bot stop closes the bot's pool, not this one.
  BotDb pool;
  std::shared_ptr<WhitelistModeCell> whitelist_mode;
  // In clear: the bridge asks Discord for guild members with it.
  std::shared_ptr<TextCell> bot_token;
  std::shared_ptr<TextCell> guild_id;
  std::shared_ptr<WhitelistRoleCell> whitelist_role_id;
  // Discord with the token above and the bridge's bounds; none when the token cannot be sent (Discord
  // would refuse it, so it counts as refused).
  std::shared_ptr<discord::RestClient> discord;
  // Shared with the run's member update handler.
  std::shared_ptr<OwnRoleChanges> own_role_changes;
};

}  // namespace qbh::discord_bot
