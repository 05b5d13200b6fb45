/*
 * Builds the admin context from the app handle and lets the bot's function of the same name make
 * the client.
 */
#include "commands/discord_bot/txadmin_access.hpp"

#include "commands/discord_bot/admin_context.hpp"
#include "discord_bot/admin/txadmin_access.hpp"

namespace qbh::discord_bot_commands {

Result<qbh::discord_bot::TxAdminClient> txadmin_client_from_config(const app::AppHandle& app) {
  return qbh::discord_bot::txadmin_client_from_config(admin_context(app));
}

}  // namespace qbh::discord_bot_commands
