/*
 * Turns Discord's JSON into the bot's records and, for users, members, roles and channels, back
 * into JSON. A from_json refuses a value that is not an object, reads ids through Snowflake, and
 * reads plain fields through a RecordReader whose error is checked once after the last of them. A
 * failure ends the read, and each enclosing record puts its name in front of the message. No state
 * is kept between calls.
 */
#include "discord/model.hpp"

#include "core/json_decode.hpp"

#include <algorithm>
#include <charconv>

namespace qbh::discord {

namespace json_decode = qbh::json_decode;

namespace {

// The returned optional is the failure, so an empty one means the id was read. `out` is written
// only on success.
std::optional<Error> read_id(const Json& value, const char* key, Snowflake& out) {
  const auto found = value.find(key);
  if (found == value.end()) return make_error("missing field `{}`", key);
  auto id = Snowflake::from_json(*found);
  if (!id) return std::move(id).take_error();
  out = *id;
  return std::nullopt;
}

// Absent and null both succeed and leave `out` as the caller made it. A value that is present but
// does not read as an id still fails, so bad data does not pass for a missing id.
std::optional<Error> read_optional_id(const Json& value, const char* key, std::optional<Snowflake>& out) {
  const auto found = value.find(key);
  if (found == value.end() || found->is_null()) return std::nullopt;
  auto id = Snowflake::from_json(*found);
  if (!id) return std::move(id).take_error();
  out = *id;
  return std::nullopt;
}

// Permission sets travel as decimal strings.
std::optional<std::uint64_t> read_bits(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  std::uint64_t bits = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bits);
  // The whole string must be digits that fit 64 bits: "2048" gives 2048, while "2048x" stops
  // before the end, "-1" has no unsigned reading and a number above 2^64 - 1 is out of range.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return bits;
}

// Prefixes stack up from the inside out: a member whose user has no id fails with "member: user:
// missing field `id`", which shows the path to the bad field.
Error in_record(std::string_view record, const Error& cause) { return make_error("{}: {}", record, cause.message); }

}  // namespace

Result<User> User::from_json(const Json& value) {
  if (!value.is_object()) return json_decode::invalid_type(value, "a user");
  User user;
  if (auto failure = read_id(value, "id", user.id)) return in_record("user", *failure);
  json_decode::RecordReader reader(value, "user");
  user.username = reader.required<std::string>("username");
  // The fallback matches the default in the struct, which this assignment overwrites.
  user.discriminator = reader.optional<std::string>("discriminator").value_or("0");
  user.avatar = reader.optional<std::string>("avatar");
  user.bot = reader.optional<bool>("bot").value_or(false);
  user.global_name = reader.optional<std::string>("global_name");
  if (reader.error()) return in_record("user", *reader.error());
  return user;
}

Json User::to_json() const {
  Json out = {{"id", id.str()}, {"username", username}, {"discriminator", discriminator}};
  // A missing avatar is written as an explicit null, whereas a false bot flag and a missing
  // global_name are left out.
  out["avatar"] = avatar ? Json(*avatar) : Json();
  if (bot) out["bot"] = true;
  if (global_name) out["global_name"] = *global_name;
  return out;
}

Result<Member> Member::from_json(const Json& value) {
  if (!value.is_object()) return json_decode::invalid_type(value, "a member");
  Member member;
  // The user is optional, but one that is present must read in full: a broken user fails the
  // member instead of leaving it without one.
  if (const auto user = value.find("user"); user != value.end() && !user->is_null()) {
    auto parsed = User::from_json(*user);
    if (!parsed) return in_record("member", std::move(parsed).take_error());
    member.user = std::move(*parsed);
  }
  if (const auto roles = value.find("roles"); roles != value.end() && !roles->is_null()) {
    if (!roles->is_array()) return make_error("member: `roles` is not a list");
    for (const auto& role : *roles) {
      auto id = Snowflake::from_json(role);
      // One unreadable role id fails the whole member, so a role list is never silently shorter
      // than the one Discord sent.
      if (!id) return in_record("member", std::move(id).take_error());
      member.roles.push_back(*id);
    }
  }
  json_decode::RecordReader reader(value, "member");
  member.nick = reader.optional<std::string>("nick");
  if (reader.error()) return in_record("member", *reader.error());
  if (const auto bits = value.find("permissions"); bits != value.end() && !bits->is_null()) {
    member.permissions = read_bits(*bits);
    // Absent and null were passed over above, so an empty result here can only mean an unreadable
    // value. It is an error because an empty `permissions` stands for "not sent".
    if (!member.permissions) return make_error("member: `permissions` is not a permission set");
  }
  return member;
}

Json Member::to_json() const {
  Json out = Json::object();
  if (user) out["user"] = user->to_json();
  out["roles"] = ids_to_json(roles);
  if (nick) out["nick"] = *nick;
  // Written as a decimal string, the form read_bits takes back. A JSON reader that keeps numbers
  // as doubles would lose bits above 2^53.
  if (permissions) out["permissions"] = std::to_string(*permissions);
  return out;
}

// A linear search through the roles as they were sent; a member without roles has none.
bool Member::has_role(Snowflake role) const { return std::find(roles.begin(), roles.end(), role) != roles.end(); }

Result<Role> Role::from_json(const Json& value) {
  if (!value.is_object()) return json_decode::invalid_type(value, "a role");
  Role role;
  if (auto failure = read_id(value, "id", role.id)) return in_record("role", *failure);
  json_decode::RecordReader reader(value, "role");
  role.name = reader.required<std::string>("name");
  role.color = reader.optional<std::int64_t>("color").value_or(0);
  role.position = reader.optional<std::int64_t>("position").value_or(0);
  role.managed = reader.optional<bool>("managed").value_or(false);
  if (reader.error()) return in_record("role", *reader.error());
  if (const auto bits = value.find("permissions"); bits != value.end() && !bits->is_null()) {
    // Unlike a member's, a role's unreadable permission set is not an error: it becomes 0, which
    // grants nothing, and the rest of the role is kept.
    role.permissions = read_bits(*bits).value_or(0);
  }
  return role;
}

Json Role::to_json() const {
  return {{"id", id.str()},      {"name", name},       {"color", color},
          {"position", position}, {"managed", managed}, {"permissions", std::to_string(permissions)}};
}

Result<Channel> Channel::from_json(const Json& value) {
  if (!value.is_object()) return json_decode::invalid_type(value, "a channel");
  Channel channel;
  if (auto failure = read_id(value, "id", channel.id)) return in_record("channel", *failure);
  // These two ids may be absent or null, unlike the channel's own id above.
  if (auto failure = read_optional_id(value, "parent_id", channel.parent_id)) return in_record("channel", *failure);
  if (auto failure = read_optional_id(value, "guild_id", channel.guild_id)) return in_record("channel", *failure);
  json_decode::RecordReader reader(value, "channel");
  // The type is required although the struct has a default, so a channel that does not tell its
  // type is refused and not taken for a text channel.
  channel.type = reader.required<int>("type");
  channel.name = reader.optional<std::string>("name");
  channel.topic = reader.optional<std::string>("topic");
  if (reader.error()) return in_record("channel", *reader.error());
  return channel;
}

Json Channel::to_json() const {
  Json out = {{"id", id.str()}, {"type", type}};
  // The name and parent_id are always present in the output, null when unset; guild_id and topic
  // appear only when they hold a value.
  out["name"] = name ? Json(*name) : Json();
  out["parent_id"] = parent_id ? Json(parent_id->str()) : Json();
  if (guild_id) out["guild_id"] = guild_id->str();
  if (topic) out["topic"] = *topic;
  return out;
}

Result<Guild> Guild::from_json(const Json& value) {
  if (!value.is_object()) return json_decode::invalid_type(value, "a guild");
  Guild guild;
  if (auto failure = read_id(value, "id", guild.id)) return in_record("guild", *failure);
  json_decode::RecordReader reader(value, "guild");
  // Only the id is required. A guild without a name reads with an empty one, and the two counts
  // are kept apart because they come from different sources.
  guild.name = reader.optional<std::string>("name").value_or("");
  guild.member_count = reader.optional<std::int64_t>("member_count");
  guild.approximate_member_count = reader.optional<std::int64_t>("approximate_member_count");
  if (reader.error()) return in_record("guild", *reader.error());
  return guild;
}

Result<Message> Message::from_json(const Json& value) {
  if (!value.is_object()) return json_decode::invalid_type(value, "a message");
  Message message;
  if (auto failure = read_id(value, "id", message.id)) return in_record("message", *failure);
  if (auto failure = read_id(value, "channel_id", message.channel_id)) return in_record("message", *failure);
  if (auto failure = read_optional_id(value, "guild_id", message.guild_id)) return in_record("message", *failure);
  // A message without an author still reads, so callers must check `author` before using it.
  if (const auto author = value.find("author"); author != value.end() && !author->is_null()) {
    auto parsed = User::from_json(*author);
    if (!parsed) return in_record("message", std::move(parsed).take_error());
    message.author = std::move(*parsed);
  }
  json_decode::RecordReader reader(value, "message");
  message.content = reader.optional<std::string>("content").value_or("");
  if (reader.error()) return in_record("message", *reader.error());
  // Anything but a list is passed over without an error, and the member keeps its empty array.
  // Code that walks components or embeds can therefore count on a list, though its elements are
  // unchecked.
  if (const auto components = value.find("components"); components != value.end() && components->is_array()) {
    message.components = *components;
  }
  if (const auto embeds = value.find("embeds"); embeds != value.end() && embeds->is_array()) message.embeds = *embeds;
  return message;
}

}  // namespace qbh::discord
