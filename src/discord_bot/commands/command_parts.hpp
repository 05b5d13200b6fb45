#pragma once
// Short forms for the bot's slash commands: a parameter, a sub-command, a group, and the answer
// only the invoker sees.
#include "discord/command_definition.hpp"
#include "discord/message_body.hpp"
#include "discord/message_limits.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qbh::discord_bot {

// A command that could not do its work answers with the reason.
inline constexpr const char* kCommandErrorReply = "❌ خطأ / Error: {}";

inline discord::Parameter parameter(discord::OptionType type, std::string name, std::string description, bool required) {
  discord::Parameter out;
  out.type = type;
  out.name = std::move(name);
  out.description = std::move(description);
  out.required = required;
  return out;
}

struct SubCommandOptions {
  // Checked by the framework for this sub-command alone.
  std::uint64_t required_permissions = 0;
  // How a slow answer's deferral shows.
  bool ephemeral = true;
};

inline discord::CommandDefinition sub_command(std::string name, std::string description, std::vector<discord::Parameter> parameters,
                                              discord::CommandBody body, SubCommandOptions options = {}) {
  discord::CommandDefinition out;
  out.name = std::move(name);
  out.description = std::move(description);
  out.parameters = std::move(parameters);
  out.required_permissions = options.required_permissions;
  out.defer_ephemeral = options.ephemeral;
  out.body = std::move(body);
  return out;
}

inline discord::CommandDefinition command_group(std::string name, std::string description,
                                                std::vector<discord::CommandDefinition> subcommands) {
  discord::CommandDefinition out;
  out.name = std::move(name);
  out.description = std::move(description);
  out.subcommands = std::move(subcommands);
  return out;
}

// Clipped to Discord's 2000 characters: the text may carry a member's or a peer's words.
inline discord::MessageBody ephemeral_text(std::string_view text) {
  return discord::MessageBody::text(discord::fit_content(text)).ephemeral();
}

}  // namespace qbh::discord_bot
