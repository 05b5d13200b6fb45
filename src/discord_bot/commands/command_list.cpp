#include "discord_bot/commands/command_list.hpp"

#include "discord_bot/commands/quiz.hpp"

namespace qbh::discord_bot {

std::vector<discord::CommandDefinition> bot_commands() {
  std::vector<discord::CommandDefinition> commands;
  commands.push_back(quiz_command());
  return commands;
}

}  // namespace qbh::discord_bot
