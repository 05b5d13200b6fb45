#include "discord_bot/commands/whitelist/whitelist_command.hpp"

#include "discord_bot/commands/whitelist/subcommands.hpp"
#include "discord_bot/commands/whitelist/whitelist_steps.hpp"

namespace qbh::discord_bot {

namespace whitelist {

discord::CommandDefinition leaf(std::string name, std::string description, std::vector<discord::Parameter> parameters,
                                bool staff, discord::CommandBody body) {
  discord::CommandDefinition command;
  command.name = std::move(name);
  command.description = std::move(description);
  command.parameters = std::move(parameters);
  // Discord's own command permissions cover the whole group, and `request` must stay open to every
  // member; so the staff sub-commands are checked here, one by one.
  if (staff) command.required_permissions = kStaffPermission;
  command.defer_ephemeral = true;
  command.body = std::move(body);
  return command;
}

discord::Parameter user_parameter() {
  discord::Parameter user;
  user.type = discord::OptionType::user;
  user.name = "user";
  user.description = "Discord user / المستخدم";
  user.required = true;
  return user;
}

}  // namespace whitelist

discord::CommandDefinition whitelist_command() {
  discord::CommandDefinition group;
  group.name = "whitelist";
  group.description = "Whitelist management / إدارة القائمة البيضاء";
  group.defer_ephemeral = true;
  group.subcommands = {whitelist::add_command(),     whitelist::remove_command(), whitelist::approve_command(),
                       whitelist::deny_command(),    whitelist::check_command(),  whitelist::list_command(),
                       whitelist::request_command()};
  return group;
}

}  // namespace qbh::discord_bot
