#pragma once
// The bot token in clear, for the administration commands that call Discord's REST API.
#include "core/result.hpp"
#include "discord_bot/admin/bot_admin_context.hpp"
#include "discord_bot/crypto.hpp"
#include "discord_bot/db/records.hpp"

#include <string>

namespace qbh::discord_bot {

inline constexpr const char* kNoBotConfig = "No bot configuration found";

// A sealed token is opened with the key of `load_secret_key`; a token an older row holds in clear is
// used as it is stored. No error text carries the token, sealed or not.
Result<std::string> load_bot_token(const BotAdminContext& context);

// The stored row's token in clear: opened with `key` when sealed, as stored otherwise.
Result<std::string> clear_token(const BotConfig& config, const SecretKey& key);

}  // namespace qbh::discord_bot
