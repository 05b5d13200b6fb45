#pragma once
// An interaction as INTERACTION_CREATE delivers it: a slash command with its options and resolved
// objects, a click on a button or a select menu, or a modal's submitted form.
#include "core/json.hpp"
#include "core/result.hpp"
#include "discord/model.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qbh::discord {

enum class InteractionType { ping = 1, application_command = 2, message_component = 3, autocomplete = 4, modal_submit = 5 };

namespace component_types {
inline constexpr int kActionRow = 1;
inline constexpr int kButton = 2;
inline constexpr int kStringSelect = 3;
inline constexpr int kTextInput = 4;
inline constexpr int kLabel = 18;  // a modal field's wrapper in Discord's newer layout
}  // namespace component_types

struct CommandOptionValue {
  std::string name;
  int type = 0;
  Json value;  // null for sub-commands
  std::vector<CommandOptionValue> options;
};

struct ResolvedData {
  std::map<Snowflake, User> users;
  std::map<Snowflake, Member> members;  // without `user`; pair with `users`
  std::map<Snowflake, Role> roles;
  std::map<Snowflake, Channel> channels;
};

struct CommandData {
  Snowflake id;
  std::string name;
  int type = 1;  // CHAT_INPUT
  std::vector<CommandOptionValue> options;
  ResolvedData resolved;
};

struct ComponentData {
  std::string custom_id;
  int component_type = 0;
  std::vector<std::string> values;  // select menus
};

struct ModalSubmitData {
  std::string custom_id;
  // The text inputs' custom ids and values, in the form's order.
  std::vector<std::pair<std::string, std::string>> values;

  // The value of the input `input_id`, or null when the form had none.
  const std::string* value(std::string_view input_id) const;
};

struct Interaction {
  Snowflake id;
  Snowflake application_id;
  InteractionType type = InteractionType::application_command;
  std::string token;
  std::optional<Snowflake> guild_id;
  std::optional<Snowflake> channel_id;
  std::optional<Member> member;  // in a guild
  std::optional<User> user;      // in a DM
  std::optional<Message> message;  // the message a component sits on
  std::optional<CommandData> command;
  std::optional<ComponentData> component;
  std::optional<ModalSubmitData> modal;

  static Result<Interaction> from_json(const Json& value);
  // The member's user in a guild, the user in a DM.
  const User* invoker() const;
};

}  // namespace qbh::discord
