/*
 * Turns command definitions into the JSON that registers them, finds sub-commands by name and
 * spells permission bits as text. registration_body calls each command's to_json, which in turn
 * calls that of every parameter, so the output keeps the order of the definitions.
 */
#include "discord/command_definition.hpp"

#include "discord/model.hpp"

#include <fmt/format.h>

namespace qbh::discord {

namespace {
// The guild context only: the commands make no sense in DMs or group DMs.
constexpr int kGuildContext = 0;
constexpr int kChatInput = 1;

struct PermissionName {
  std::uint64_t bit;
  const char* name;
};
// The order here is the order of names in the text that permission_names builds. A bit without an
// entry still shows up there, as hexadecimal.
constexpr PermissionName kPermissionNames[] = {
    {permissions::kAdministrator, "ADMINISTRATOR"},       {permissions::kManageChannels, "MANAGE_CHANNELS"},
    {permissions::kViewChannel, "VIEW_CHANNEL"},          {permissions::kSendMessages, "SEND_MESSAGES"},
    {permissions::kManageMessages, "MANAGE_MESSAGES"},    {permissions::kAttachFiles, "ATTACH_FILES"},
    {permissions::kReadMessageHistory, "READ_MESSAGE_HISTORY"},
    {permissions::kKickMembers, "KICK_MEMBERS"},          {permissions::kBanMembers, "BAN_MEMBERS"},
    {permissions::kModerateMembers, "MODERATE_MEMBERS"},
    {permissions::kManageRoles, "MANAGE_ROLES"},
};
}  // namespace

Json Parameter::to_json() const {
  Json out = {{"type", static_cast<int>(type)}, {"name", name}, {"description", description}, {"required", required}};
  // Choices, limits and channel types are left out entirely when unset, so the object holds no
  // empty or null members for them.
  if (!choices.empty()) {
    Json list = Json::array();
    for (const auto& choice : choices) list.push_back({{"name", choice.name}, {"value", choice.value}});
    out["choices"] = std::move(list);
  }
  if (min_value) out["min_value"] = *min_value;
  if (max_value) out["max_value"] = *max_value;
  if (!channel_types.empty()) out["channel_types"] = channel_types;
  return out;
}

Json CommandDefinition::to_json() const {
  Json out = {{"name", name}, {"type", kChatInput}, {"description", description}};
  // Sent as a decimal string, the form Discord uses for permission sets, because a 64-bit value
  // can exceed what a JSON number holds exactly in many readers.
  if (default_member_permissions) out["default_member_permissions"] = std::to_string(*default_member_permissions);
  out["contexts"] = Json::array({kGuildContext});
  Json options = Json::array();
  // Only the parameters of a sub-command are written. Sub-commands nested inside it would be
  // dropped without an error.
  for (const auto& sub : subcommands) {
    Json sub_options = Json::array();
    for (const auto& parameter : sub.parameters) sub_options.push_back(parameter.to_json());
    options.push_back({{"type", static_cast<int>(OptionType::sub_command)},
                       {"name", sub.name},
                       {"description", sub.description},
                       {"options", std::move(sub_options)}});
  }
  for (const auto& parameter : parameters) options.push_back(parameter.to_json());
  out["options"] = std::move(options);
  return out;
}

// The pointer leads into the subcommands vector, so it is valid only while that vector is
// unchanged.
const CommandDefinition* CommandDefinition::subcommand(std::string_view sub) const {
  for (const auto& candidate : subcommands) {
    if (candidate.name == sub) return &candidate;
  }
  return nullptr;
}

Json registration_body(const std::vector<CommandDefinition>& commands) {
  Json body = Json::array();
  for (const auto& command : commands) body.push_back(command.to_json());
  return body;
}

std::string permission_names(std::uint64_t bits) {
  std::string out;
  for (const auto& entry : kPermissionNames) {
    if ((bits & entry.bit) == 0) continue;
    if (!out.empty()) out += ", ";
    out += entry.name;
    // Clearing each named bit leaves just the unknown ones for the end. KICK_MEMBERS plus an
    // unlisted bit 60 gives "KICK_MEMBERS, 0x1000000000000000"; zero gives an empty string.
    bits &= ~entry.bit;
  }
  if (bits != 0) {
    if (!out.empty()) out += ", ";
    out += "0x" + fmt::format("{:X}", bits);
  }
  return out;
}

}  // namespace qbh::discord
