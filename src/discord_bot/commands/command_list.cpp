#include "discord_bot/commands/command_list.hpp"

namespace qbh::discord_bot {

std::vector<discord::CommandDefinition> bot_commands() {
  std::vector<discord::CommandDefinition> commands;
  return commands;
}

}  // namespace qbh::discord_bot
