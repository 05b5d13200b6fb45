/*
 * Builds the command table by passing one table through the registration function of each command
 * module in turn. AppCore calls this once while it is constructed, keeps the result as a member
 * and sets its dispatcher up over that member, so a command has to be registered here to be
 * reachable through it.
 */
#include "app/commands.hpp"

#include "commands/api/api_commands.hpp"
#include "commands/auth/auth_commands.hpp"
#include "commands/database/database_commands.hpp"
#include "commands/discord_bot/config_commands.hpp"
#include "commands/discord_bot/bridge_commands.hpp"
#include "commands/discord_bot/discord_bot_commands.hpp"
#include "commands/discord_bot/guild_data_commands.hpp"
#include "commands/discord_bot/guild_setup_commands.hpp"
#include "commands/discord_bot/job_commands.hpp"
#include "commands/discord_bot/quiz_admin_commands.hpp"
#include "commands/discord_bot/template_commands.hpp"
#include "commands/discord_bot/whitelist_faq_commands.hpp"
#include "commands/framework/framework_commands.hpp"
#include "commands/fxserver/fxserver_commands.hpp"
#include "commands/mariadb/mariadb_commands.hpp"
#include "commands/settings/settings.hpp"
#include "commands/system/system_commands.hpp"
#include "commands/wireguard_tunnel/tunnel_commands.hpp"

namespace qbh::app {

// A new command group needs its own call here; declaring its registration function or including
// its header adds nothing to the table. The Discord bot's commands are spread over nine such
// functions in one namespace, so adding to that area may mean a tenth call rather than a longer
// existing one.
CommandTable build_command_table() {
  CommandTable table;
  auth::register_commands(table);
  settings::register_commands(table);
  system_commands::register_commands(table);
  fxserver::register_commands(table);
  mariadb::register_commands(table);
  database::register_commands(table);
  framework::register_commands(table);
  api::register_commands(table);
  wireguard_tunnel::register_commands(table);
  discord_bot_commands::register_commands(table);
  discord_bot_commands::register_whitelist_faq_commands(table);
  discord_bot_commands::register_quiz_admin_commands(table);
  discord_bot_commands::register_config_commands(table);
  discord_bot_commands::register_bridge_commands(table);
  discord_bot_commands::register_guild_data_commands(table);
  discord_bot_commands::register_job_commands(table);
  discord_bot_commands::register_template_commands(table);
  discord_bot_commands::register_guild_setup_commands(table);
  return table;
}

}  // namespace qbh::app
