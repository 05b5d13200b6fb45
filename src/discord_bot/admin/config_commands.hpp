#pragma once
// The interface's commands on the bot's one configuration row: read it, start it afresh from a guild
// id and a token, change settings (handed to a running bot), store txAdmin access, reload the bot's
// name and avatar from Discord, and empty every bot table after stopping the bot. Every reply with
// the configuration carries both credentials sealed.
#include "core/json.hpp"
#include "core/result.hpp"
#include "discord_bot/admin/bot_admin_context.hpp"
#include "discord_bot/db/records.hpp"

#include <cstdint>
#include <string>

namespace qbh::discord_bot {

inline constexpr const char* kFetchCreatedConfigFailed = "Failed to fetch created config";
inline constexpr const char* kConfigNotFoundAfterUpdate = "Config not found after update";
inline constexpr const char* kNoBotConfigFound = "No bot config found";
inline constexpr const char* kConfigNotFound = "Config not found";
// A stored port is later taken as a 16-bit port: 70000 would reach 4464.
inline constexpr const char* kTxAdminPortOutOfRange = "txAdmin port must be between 1 and 65535";

// The configuration as the interface receives it (21 keys). A `bot_token` or `txadmin_password`
// stored in clear (an older row) is sealed for the reply; the row is not touched.
Result<Json> config_reply(const BotAdminContext& context, const BotConfig& config);

// The reply, or null without a row.
Result<Json> discord_bot_get_config(const BotAdminContext& context);

// Replaces the row (every setting back at its default) with the guild id as sent and the token
// sealed, then names it after the bot's Discord account when Discord answers; a failed look-up is
// dropped, so a token Discord refuses still makes the row.
Result<Json> discord_bot_create_config(const BotAdminContext& context, const std::string& guild_id,
                                       const std::string& bot_token);

// Stores the given fields (a plain txAdmin password sealed first) and, while a bot runs, hands the
// stored row to it. Answers the row after the change.
Result<Json> discord_bot_update_config(const BotAdminContext& context, BotConfigUpdate update);

// A password already sealed (sent back as a reply carried it) is stored as it is; any other is
// sealed, the empty text too. Without a row nothing is stored.
Result<void> discord_bot_store_txadmin_credentials(const BotAdminContext& context, const std::string& username,
                                                   const std::string& password, std::int32_t port);

// The bot's name and avatar as Discord tells them now; a failure leaves the row as it was.
Result<Json> discord_bot_refresh_info(const BotAdminContext& context);

// Stops a running bot, switches the bridge's whitelist off and empties the nine tables, all under
// the start/stop lock so no start reads rows being deleted.
Result<void> discord_bot_delete_config(const BotAdminContext& context);

}  // namespace qbh::discord_bot
