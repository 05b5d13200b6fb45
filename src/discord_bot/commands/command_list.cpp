#include "discord_bot/commands/command_list.hpp"

#include "discord_bot/commands/announce.hpp"
#include "discord_bot/commands/status.hpp"

namespace qbh::discord_bot {

std::vector<discord::CommandDefinition> bot_commands() {
  std::vector<discord::CommandDefinition> commands;
  commands.push_back(status_command());
  commands.push_back(announce_command());
  return commands;
}

}  // namespace qbh::discord_bot
