#pragma once
// The bot's own Discord account (GET /users/@me): its user name and the address of its avatar.
#include "core/result.hpp"
#include "discord_bot/admin/discord_rest.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qbh::discord_bot {

inline constexpr const char* kParseBotInfoFailed = "Failed to parse bot info: {}";
inline constexpr const char* kUnknownBotName = "Unknown";
inline constexpr const char* kAvatarAddress = "https://cdn.discordapp.com/avatars/{}/{}.png?size=256";

struct BotUserInfo {
  std::string username;
  std::optional<std::string> avatar_url;
};

// The reply's body as read: a name that is not a text reads "Unknown". The address is built only
// from an id of digits (anything else stands as "0") and a hash of letters, digits and "_"; any
// other hash gives no address, so no reply can point the stored address elsewhere.
Result<BotUserInfo> parse_bot_user(std::string_view body);

// `access.token` in clear.
Result<BotUserInfo> fetch_bot_user(const DiscordRestAccess& access);

}  // namespace qbh::discord_bot
