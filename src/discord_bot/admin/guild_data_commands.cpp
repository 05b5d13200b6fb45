/*
 * Serves the admin interface's requests for guild data by calling Discord's REST API. Each command
 * loads the stored token, checks the guild id where one is involved, makes a single exchange and
 * decodes the reply into typed records, which it encodes again as its JSON result; the invite
 * command ends in a plain address instead. The first failure on that path ends the command and
 * becomes its error. The parsing functions need only a reply body, so they can be run without a
 * token or a network.
 */
#include "discord_bot/admin/guild_data_commands.hpp"

#include "core/json_decode.hpp"
#include "discord/route.hpp"
#include "discord_bot/admin/bot_token.hpp"
#include "discord_bot/admin/discord_rest.hpp"
#include "discord_bot/admin/lifecycle.hpp"
#include "discord_bot/db/records.hpp"
#include "discord_bot/discord_id.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qbh::discord_bot {

namespace {

constexpr const char* kChannelRecord = "DiscordChannel";
constexpr const char* kRoleRecord = "DiscordRole";
constexpr const char* kTypeKey = "type";
constexpr const char* kChannelTypeKey = "channel_type";

// Null means that the key is absent; a member holding JSON null still gives a pointer. The pointer
// refers into `object`, so it is valid only while that object lives unchanged.
const Json* member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Discord's `type`, or the same number under `channel_type`; both together is a repeat.
Result<std::int32_t> read_channel_type(const Json& object) {
  const Json* type = member(object, kTypeKey);
  const Json* channel_type = member(object, kChannelTypeKey);
  // Presence decides, not the value: `{"type": null, "channel_type": 0}` is refused as a repeat
  // although one side is null.
  if (type != nullptr && channel_type != nullptr) return make_error("duplicate field `{}`", kChannelTypeKey);
  if (type == nullptr && channel_type == nullptr) return make_error("missing field `{}`", kTypeKey);
  return json_decode::decode<std::int32_t>(type != nullptr ? *type : *channel_type);
}

template <typename Record>
Result<std::vector<Record>> parse_list(std::string_view body, const char* parse_failure) {
  auto parsed = parse_discord_reply(body, parse_failure);
  if (!parsed) return std::move(parsed).take_error();
  auto records = json_decode::decode<std::vector<Record>>(*parsed);
  // The failure text arrives as a parameter, so fmt cannot check it at compile time and needs
  // `fmt::runtime`. A text passed here must have one `{}` for the cause. One element that does not
  // decode fails the whole list.
  if (!records) return make_error(fmt::format(fmt::runtime(parse_failure), records.error()));
  return std::move(*records);
}

// `all_of` is true for an empty range, so empty text has to be refused separately: "123" passes,
// "12a" and "-1" do not. Comparing with '0' and '9' keeps the test to ASCII digits in every
// locale.
bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The token, then the guild id: a bad id is refused before anything is sent.
Result<std::pair<DiscordRestAccess, discord::Snowflake>> guild_call(const BotAdminContext& context,
                                                                    const std::string& guild_id) {
  auto token = load_bot_token(context);
  if (!token) return std::move(token).take_error();
  auto guild = read_guild_id(guild_id);
  if (!guild) return std::move(guild).take_error();
  return std::pair{rest_access(context, std::move(*token)), *guild};
}

// One GET of a guild's list, read whole.
template <typename Record>
Result<Json> guild_list(const BotAdminContext& context, const std::string& guild_id,
                        Result<discord::Route> (*route)(discord::Snowflake),
                        Result<std::vector<Record>> (*parse)(std::string_view)) {
  auto call = guild_call(context, guild_id);
  if (!call) return std::move(call).take_error();
  // The route is passed on as an unopened `Result`, so a route that could not be built is left for
  // the exchange to deal with.
  auto reply = discord_rest_exchange(call->first, route(call->second));
  if (!reply) return std::move(reply).take_error();
  auto records = parse(reply->body);
  if (!records) return std::move(records).take_error();
  return to_json(*records);
}

}  // namespace

// Decoded step by step, unlike `DiscordRole`, because the channel type may stand under either of
// two keys.
Result<DiscordChannel> DiscordChannel::from_json(const Json& value) {
  json_decode::RecordReader reader(value, kChannelRecord);
  DiscordChannel channel;
  channel.id = reader.required<std::string>("id");
  channel.name = reader.required<std::string>("name");
  // Checked before the type is read, so a bad id or name is reported ahead of a bad type.
  // `parent_id` is read last and needs the second check below.
  if (reader.error()) return *reader.error();
  auto type = read_channel_type(value);
  if (!type) return std::move(type).take_error();
  channel.channel_type = *type;
  channel.parent_id = reader.optional<std::string>("parent_id");
  if (reader.error()) return *reader.error();
  return channel;
}

Result<DiscordRole> DiscordRole::from_json(const Json& value) { return decode_record<DiscordRole>(value, kRoleRecord); }

Result<std::vector<DiscordChannel>> parse_guild_channels(std::string_view body) {
  return parse_list<DiscordChannel>(body, kParseChannelsFailed);
}

Result<std::vector<DiscordRole>> parse_guild_roles(std::string_view body) {
  return parse_list<DiscordRole>(body, kParseRolesFailed);
}

Result<DiscordRole> parse_guild_role(std::string_view body) {
  auto parsed = parse_discord_reply(body, kParseRoleFailed);
  if (!parsed) return std::move(parsed).take_error();
  auto role = DiscordRole::from_json(*parsed);
  if (!role) return make_error(kParseRoleFailed, role.error());
  return std::move(*role);
}

Result<std::string> invite_address_from_reply(std::string_view body) {
  auto parsed = parse_discord_reply(body, kParseResponseFailed);
  if (!parsed) return std::move(parsed).take_error();
  if (!parsed->is_object()) return make_error(kMissingBotId);
  const Json* id = member(*parsed, "id");
  // The order matters: the null check guards the dereference, and `is_string` guards `get_ref`,
  // which throws on another type. The string "123" ends up as `client_id=123`, while the number
  // 123 or the string "123&scope=x" gives the missing-id error.
  if (id == nullptr || !id->is_string() || !is_digits(id->get_ref<const std::string&>())) {
    return make_error(kMissingBotId);
  }
  return fmt::format(kInviteAddress, id->get_ref<const std::string&>());
}

Result<Json> discord_bot_get_channels(const BotAdminContext& context, const std::string& guild_id) {
  // The record type is deduced from the parse function, so the route and the parser must be a
  // matching pair; the compiler does not notice a roles route given with the channels parser.
  return guild_list(context, guild_id, discord::routes::get_guild_channels, parse_guild_channels);
}

Result<Json> discord_bot_get_roles(const BotAdminContext& context, const std::string& guild_id) {
  return guild_list(context, guild_id, discord::routes::get_guild_roles, parse_guild_roles);
}

Result<Json> discord_bot_create_role(const BotAdminContext& context, const std::string& guild_id,
                                     const std::string& name, std::optional<std::int32_t> color) {
  auto call = guild_call(context, guild_id);
  if (!call) return std::move(call).take_error();
  Json body = {{"name", name}};
  if (color) body["color"] = *color;
  auto reply = discord_rest_exchange(call->first, discord::routes::create_guild_role(call->second), std::move(body));
  if (!reply) return std::move(reply).take_error();
  auto role = parse_guild_role(reply->body);
  if (!role) return std::move(role).take_error();
  // The caller gets the role as Discord created it, decoded from the reply, not an echo of the
  // name and colour it asked for.
  return encode_record(*role);
}

Result<std::string> discord_bot_get_invite_url(const BotAdminContext& context) {
  auto token = load_bot_token(context);
  if (!token) return std::move(token).take_error();
  auto reply = discord_rest_exchange(rest_access(context, std::move(*token)), discord::routes::get_current_user());
  if (!reply) return std::move(reply).take_error();
  return invite_address_from_reply(reply->body);
}

}  // namespace qbh::discord_bot
