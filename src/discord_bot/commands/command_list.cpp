/*
 * Builds the full set of slash commands as one vector, returned by value, by calling the builder
 * that each command's own source provides. The definitions are complete when they arrive here;
 * this code adds nothing to them and only fixes their order. A new command needs its header
 * included and its builder pushed here.
 */
#include "discord_bot/commands/command_list.hpp"

#include "discord_bot/commands/announce.hpp"
#include "discord_bot/commands/faq.hpp"
#include "discord_bot/commands/moderation.hpp"
#include "discord_bot/commands/players.hpp"
#include "discord_bot/commands/quiz.hpp"
#include "discord_bot/commands/status.hpp"
#include "discord_bot/commands/template_command.hpp"
#include "discord_bot/commands/ticket.hpp"
#include "discord_bot/commands/whitelist/whitelist_command.hpp"

namespace qbh::discord_bot {

std::vector<discord::CommandDefinition> bot_commands() {
  std::vector<discord::CommandDefinition> commands;
  commands.push_back(status_command());
  commands.push_back(players_command());
  commands.push_back(kick_command());
  commands.push_back(ban_command());
  commands.push_back(warn_command());
  commands.push_back(announce_command());
  commands.push_back(whitelist_command());
  commands.push_back(quiz_command());
  commands.push_back(faq_command());
  commands.push_back(template_command());
  commands.push_back(ticket_command());
  return commands;
}

}  // namespace qbh::discord_bot
