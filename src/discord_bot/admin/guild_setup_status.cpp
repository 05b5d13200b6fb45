/*
 * Judges how far a guild has moved from its initial state by fetching its channel list and then
 * its role list. Token and guild id are checked first, and either reply failing ends the command,
 * so a status is never worked out from half the data. The counting is a separate function on plain
 * JSON and needs no network.
 */
#include "discord_bot/admin/guild_setup_status.hpp"

#include "discord/route.hpp"
#include "discord_bot/admin/bot_token.hpp"
#include "discord_bot/admin/discord_rest.hpp"
#include "discord_bot/admin/lifecycle.hpp"
#include "discord_bot/discord_id.hpp"

namespace qbh::discord_bot {

namespace {

// A reply that is JSON but no list is as unreadable as one that is no JSON.
Result<Json> json_list(Result<Json> reply, const char* parse_failure) {
  if (!reply) return reply;
  if (!reply->is_array()) return make_error(fmt::format(fmt::runtime(parse_failure), "expected a list"));
  return reply;
}

// Decides whether a role counts as custom. An entry that is no object counts too, and `managed`
// excludes a role only when it is the boolean true, so unclear data makes a guild look used, not
// fresh.
bool is_plain_role(const Json& role) {
  if (!role.is_object()) return true;
  const auto name = role.find("name");
  if (name != role.end() && name->is_string() && name->get<std::string>() == "@everyone") return false;
  const auto managed = role.find("managed");
  return !(managed != role.end() && managed->is_boolean() && managed->get<bool>());
}

}  // namespace

Json GuildSetupStatus::to_json() const {
  Json value = Json::object();
  value["is_fresh"] = is_fresh;
  value["custom_channel_count"] = custom_channel_count;
  value["custom_role_count"] = custom_role_count;
  return value;
}

GuildSetupStatus guild_setup_status_of(const Json& channels, const Json& roles) {
  GuildSetupStatus status;
  const std::uint64_t channel_count = channels.is_array() ? channels.size() : 0;
  // The comparison keeps the unsigned subtraction from wrapping: 5 channels give 2 custom ones,
  // while 2 channels give 0 and not a huge number.
  status.custom_channel_count = channel_count > kFreshGuildChannels ? channel_count - kFreshGuildChannels : 0;
  if (roles.is_array()) {
    status.custom_role_count = static_cast<std::uint64_t>(std::count_if(roles.begin(), roles.end(), is_plain_role));
  }
  status.is_fresh = status.custom_channel_count == 0 && status.custom_role_count == 0;
  return status;
}

Result<Json> discord_bot_get_guild_setup_status(const BotAdminContext& context, const std::string& guild_id) {
  auto token = load_bot_token(context);
  if (!token) return std::move(token).take_error();
  auto guild = read_guild_id(guild_id);
  if (!guild) return std::move(guild).take_error();
  const DiscordRestAccess access{std::move(*token), context.settings.guild_setup.raw_rest};
  auto channels = json_list(discord_rest_json(access, discord::routes::get_guild_channels(*guild), kParseChannelsFailed),
                            kParseChannelsFailed);
  if (!channels) return std::move(channels).take_error();
  auto roles =
      json_list(discord_rest_json(access, discord::routes::get_guild_roles(*guild), kParseRolesFailed), kParseRolesFailed);
  if (!roles) return std::move(roles).take_error();
  return guild_setup_status_of(*channels, *roles).to_json();
}

}  // namespace qbh::discord_bot
