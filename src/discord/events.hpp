#pragma once
// Gateway dispatches as the bot's handlers see them: the events it reacts to read into records,
// every other one kept by name with its raw data.
#include "core/json.hpp"
#include "core/result.hpp"
#include "discord/interaction.hpp"
#include "discord/model.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qbh::discord {

class Reply;

struct ReadyEvent {
  User user;
  std::string session_id;
  Snowflake application_id;
  std::vector<Snowflake> guilds;
};

struct GuildCreateEvent {
  Guild guild;
  std::vector<Member> members;
};

struct GuildMemberAddEvent {
  Snowflake guild_id;
  Member member;  // with its user
};

struct GuildMemberUpdateEvent {
  Snowflake guild_id;
  // The member as the cache held it before this event; absent when it was not cached.
  std::optional<Member> old_member;
  Member member;
};

struct GuildMemberRemoveEvent {
  Snowflake guild_id;
  User user;
};

struct MessageCreateEvent {
  Message message;
};

struct InteractionCreateEvent {
  Interaction interaction;
  // For a component click or a modal: the answer handle, whose clock defers a slow answer. Set by
  // the framework before the event hook sees the event; empty for slash commands (their bodies
  // get their own).
  std::shared_ptr<Reply> reply;
};

struct Event {
  std::string name;  // "READY", "MESSAGE_CREATE", ...
  Json data;
  std::variant<std::monostate, ReadyEvent, GuildCreateEvent, GuildMemberAddEvent, GuildMemberUpdateEvent,
               GuildMemberRemoveEvent, MessageCreateEvent, InteractionCreateEvent>
      typed;

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&typed);
  }
};

// Reads the records of the events above; other names stay untyped. A record that does not read is
// an error (the event is then dropped and logged by the caller).
Result<Event> read_event(const std::string& name, const Json& data);

}  // namespace qbh::discord
