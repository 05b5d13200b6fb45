#pragma once
// What the interface shows of the guild and of the bot, read straight from Discord with the stored
// token: the channels, the roles, a new role and the bot's invite address. None needs a running
// bot; nothing is cached or stored.
#include "core/json.hpp"
#include "core/record_fields.hpp"
#include "core/result.hpp"
#include "discord/snowflake.hpp"
#include "discord_bot/admin/bot_admin_context.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kParseChannelsFailed = "Failed to parse channels: {}";
inline constexpr const char* kParseRolesFailed = "Failed to parse roles: {}";
inline constexpr const char* kParseRoleFailed = "Failed to parse role: {}";
inline constexpr const char* kParseResponseFailed = "Failed to parse response: {}";
inline constexpr const char* kMissingBotId = "Missing bot id";
inline constexpr const char* kInviteAddress =
    "https://discord.com/oauth2/authorize?client_id={}&permissions=268528670&scope=bot%20applications.commands";

// One channel as the interface lists it. Discord's `type` may come as `channel_type`; exactly one
// of the two is read.
struct DiscordChannel {
  std::string id;
  std::string name;
  std::int32_t channel_type = 0;
  std::optional<std::string> parent_id;

  static auto fields() {
    using R = DiscordChannel;
    return std::tuple{field("id", &R::id), field("name", &R::name), field("channel_type", &R::channel_type),
                      field("parent_id", &R::parent_id)};
  }
  static Result<DiscordChannel> from_json(const Json& value);
};

struct DiscordRole {
  std::string id;
  std::string name;
  std::int32_t color = 0;
  std::int32_t position = 0;

  static auto fields() {
    using R = DiscordRole;
    return std::tuple{field("id", &R::id), field("name", &R::name), field("color", &R::color),
                      field("position", &R::position)};
  }
  static Result<DiscordRole> from_json(const Json& value);
};

// Discord's reply bodies, each wholly or not at all, the failure in the command's own text.
Result<std::vector<DiscordChannel>> parse_guild_channels(std::string_view body);
Result<std::vector<DiscordRole>> parse_guild_roles(std::string_view body);
Result<DiscordRole> parse_guild_role(std::string_view body);
// The address from /users/@me: only an id of digits goes in, so a reply cannot add to what the
// address asks the user to grant.
Result<std::string> invite_address_from_reply(std::string_view body);

Result<Json> discord_bot_get_channels(const BotAdminContext& context, const std::string& guild_id);
Result<Json> discord_bot_get_roles(const BotAdminContext& context, const std::string& guild_id);
// The body carries `color` only when it is given (0 included).
Result<Json> discord_bot_create_role(const BotAdminContext& context, const std::string& guild_id,
                                     const std::string& name, std::optional<std::int32_t> color);
Result<std::string> discord_bot_get_invite_url(const BotAdminContext& context);

}  // namespace qbh::discord_bot
