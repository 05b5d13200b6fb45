#pragma once
// Slash commands as the framework knows them, and their JSON for the bulk registration
// (PUT /applications/{id}/commands). Sub-commands are one level deep; a group's own action does
// nothing, Discord only ever runs its sub-commands.
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qbh::discord {

class CommandContext;

enum class OptionType { sub_command = 1, string = 3, integer = 4, user = 6, channel = 7, role = 8 };

struct OptionChoice {
  std::string name;
  Json value;  // a string for string options, an integer for integer options
};

struct Parameter {
  OptionType type = OptionType::string;
  std::string name;
  std::string description;
  bool required = false;
  std::vector<OptionChoice> choices;
  std::optional<std::int64_t> min_value;  // integers
  std::optional<std::int64_t> max_value;
  // Channels: the types Discord offers and the framework accepts (empty: any).
  std::vector<int> channel_types;

  Json to_json() const;
};

using CommandBody = std::function<Result<void>(CommandContext&)>;

struct CommandDefinition {
  std::string name;
  std::string description;
  std::vector<Parameter> parameters;          // a leaf command's options
  std::vector<CommandDefinition> subcommands;  // a group's; parameters then stay empty
  // Checked by the framework against the invoking member's permissions before the body runs.
  std::uint64_t required_permissions = 0;
  // Registered as default_member_permissions when set.
  std::optional<std::uint64_t> default_member_permissions;
  // Whether the answer that is sent for a slow body hides it from the channel.
  bool defer_ephemeral = false;
  CommandBody body;  // empty for a group

  // The registration object: name, type 1, description, contexts [0] (guild only), options.
  Json to_json() const;
  // The sub-command of that name, or null.
  const CommandDefinition* subcommand(std::string_view sub) const;
};

// The body of the bulk registration, in command order.
Json registration_body(const std::vector<CommandDefinition>& commands);

// Permission names for refusal texts: "MANAGE_CHANNELS".
std::string permission_names(std::uint64_t bits);

}  // namespace qbh::discord
