/*
 * Turns a dispatch's name and JSON into an Event that carries a typed record for the names listed
 * in read_event. Each reader checks the fields its record cannot do without and returns an error
 * at the first failure; typed_event then puts the event's name in front of that error or stores
 * the record beside the raw data. Nothing here touches the cache or the network.
 */
#include "discord/events.hpp"

#include "core/json_decode.hpp"

namespace qbh::discord {

namespace {

// A missing key gets its own error text here; a value that is present but does not read as an id
// fails in Snowflake::from_json.
Result<Snowflake> id_member(const Json& data, const char* key) {
  const auto found = data.find(key);
  if (found == data.end()) return make_error("missing field `{}`", key);
  return Snowflake::from_json(*found);
}

Result<ReadyEvent> read_ready(const Json& data) {
  ReadyEvent ready;
  const auto user = data.find("user");
  if (user == data.end()) return make_error("READY without `user`");
  auto parsed_user = User::from_json(*user);
  if (!parsed_user) return std::move(parsed_user).take_error();
  ready.user = std::move(*parsed_user);
  json_decode::RecordReader reader(data, "READY");
  // An absent session_id becomes an empty string, while an error recorded by the reader still
  // rejects the whole event.
  ready.session_id = reader.optional<std::string>("session_id").value_or("");
  if (reader.error()) return *reader.error();
  const auto application = data.find("application");
  if (application == data.end() || !application->is_object()) return make_error("READY without `application`");
  auto application_id = id_member(*application, "id");
  if (!application_id) return std::move(application_id).take_error();
  ready.application_id = *application_id;
  // The guild list is read leniently: an entry that is not an object or has no readable id is
  // skipped, so one bad entry does not cost the bot its READY.
  if (const auto guilds = data.find("guilds"); guilds != data.end() && guilds->is_array()) {
    for (const auto& guild : *guilds) {
      if (!guild.is_object()) continue;
      if (auto id = id_member(guild, "id")) ready.guilds.push_back(*id);
    }
  }
  return ready;
}

Result<GuildCreateEvent> read_guild_create(const Json& data) {
  GuildCreateEvent event;
  auto guild = Guild::from_json(data);
  if (!guild) return std::move(guild).take_error();
  event.guild = std::move(*guild);
  // Without `members` the list stays empty. If it is present but does not read, the whole event
  // fails, guild included.
  if (const auto members = data.find("members"); members != data.end()) {
    auto list = list_from_json<Member>(*members);
    if (!list) return std::move(list).take_error();
    event.members = std::move(*list);
  }
  return event;
}

Result<GuildMemberAddEvent> read_member_add(const Json& data) {
  auto guild = id_member(data, "guild_id");
  if (!guild) return std::move(guild).take_error();
  // The member's fields sit beside guild_id in the same object, so both are read from `data`.
  auto member = Member::from_json(data);
  if (!member) return std::move(member).take_error();
  // Member::user is optional, so its absence passes Member::from_json and has to be caught here to
  // keep the promise that the record comes with its user.
  if (!member->user) return make_error("GUILD_MEMBER_ADD without `user`");
  return GuildMemberAddEvent{*guild, std::move(*member)};
}

Result<GuildMemberUpdateEvent> read_member_update(const Json& data) {
  auto guild = id_member(data, "guild_id");
  if (!guild) return std::move(guild).take_error();
  auto member = Member::from_json(data);
  if (!member) return std::move(member).take_error();
  if (!member->user) return make_error("GUILD_MEMBER_UPDATE without `user`");
  // old_member is left empty because the previous state is not in the payload; Cache::apply fills
  // it later.
  return GuildMemberUpdateEvent{*guild, std::nullopt, std::move(*member)};
}

Result<GuildMemberRemoveEvent> read_member_remove(const Json& data) {
  auto guild = id_member(data, "guild_id");
  if (!guild) return std::move(guild).take_error();
  const auto user = data.find("user");
  if (user == data.end()) return make_error("GUILD_MEMBER_REMOVE without `user`");
  auto parsed = User::from_json(*user);
  if (!parsed) return std::move(parsed).take_error();
  return GuildMemberRemoveEvent{*guild, std::move(*parsed)};
}

// Prefixes a failure with the event name, as in "GUILD_MEMBER_ADD: missing field `guild_id`". On
// success the event keeps a copy of the raw JSON as well as the record.
template <typename T>
Result<Event> typed_event(const std::string& name, const Json& data, Result<T> record) {
  if (!record) return make_error("{}: {}", name, record.error());
  Event event{name, data, {}};
  event.typed = std::move(*record);
  return event;
}

}  // namespace

Result<Event> read_event(const std::string& name, const Json& data) {
  // Data that is not an object stays untyped even under a known name, so as<ReadyEvent>() can
  // return null for an event called READY.
  if (!data.is_object()) return Event{name, data, {}};
  if (name == "READY") return typed_event(name, data, read_ready(data));
  if (name == "GUILD_CREATE") return typed_event(name, data, read_guild_create(data));
  if (name == "GUILD_MEMBER_ADD") return typed_event(name, data, read_member_add(data));
  if (name == "GUILD_MEMBER_UPDATE") return typed_event(name, data, read_member_update(data));
  if (name == "GUILD_MEMBER_REMOVE") return typed_event(name, data, read_member_remove(data));
  if (name == "MESSAGE_CREATE") {
    auto message = Message::from_json(data);
    if (!message) return make_error("{}: {}", name, message.error());
    return typed_event(name, data, Result<MessageCreateEvent>(MessageCreateEvent{std::move(*message)}));
  }
  if (name == "INTERACTION_CREATE") {
    auto interaction = Interaction::from_json(data);
    if (!interaction) return make_error("{}: {}", name, interaction.error());
    // The reply handle starts out null; the framework sets it for interactions other than slash
    // commands.
    return typed_event(name, data, Result<InteractionCreateEvent>(InteractionCreateEvent{std::move(*interaction), nullptr}));
  }
  return Event{name, data, {}};
}

}  // namespace qbh::discord
