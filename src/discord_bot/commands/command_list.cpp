#include "discord_bot/commands/command_list.hpp"

#include "discord_bot/commands/whitelist/whitelist_command.hpp"

namespace qbh::discord_bot {

std::vector<discord::CommandDefinition> bot_commands() {
  std::vector<discord::CommandDefinition> commands;
  commands.push_back(whitelist_command());
  return commands;
}

}  // namespace qbh::discord_bot
