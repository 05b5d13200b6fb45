#include "discord_bot/commands/command_list.hpp"

#include "discord_bot/commands/faq.hpp"
#include "discord_bot/commands/ticket.hpp"

namespace qbh::discord_bot {

std::vector<discord::CommandDefinition> bot_commands() {
  std::vector<discord::CommandDefinition> commands;
  commands.push_back(faq_command());
  commands.push_back(ticket_command());
  return commands;
}

}  // namespace qbh::discord_bot
