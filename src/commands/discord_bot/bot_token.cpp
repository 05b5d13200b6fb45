/*
 * Reads the bot token from the stored configuration and decrypts it when needed. The steps depend
 * on each other, and the first failure is returned.
 */
#include "commands/discord_bot/bot_token.hpp"

#include "commands/discord_bot/bot_db_access.hpp"
#include "commands/discord_bot/secret_key.hpp"
#include "discord_bot/crypto.hpp"
#include "discord_bot/db/config_queries.hpp"

namespace qbh::commands::discord_bot {

namespace bot = qbh::discord_bot;

Result<std::string> load_bot_token(const app::AppHandle& app, const bot::BotDbSettings& settings) {
  auto pool = open_bot_db(app, settings);
  if (!pool) return std::move(pool).take_error();
  auto config = bot::get_bot_config(**pool);
  if (!config) return std::move(config).take_error();
  // A read that succeeds but finds no configuration is a separate case from a failed read and has
  // its own message.
  if (!*config) return make_error(kNoBotConfig);
  auto key = load_secret_key(app);
  if (!key) return std::move(key).take_error();
  const std::string& stored = (*config)->bot_token;
  if (!bot::is_encrypted(stored)) return stored;
  return bot::decrypt_value(stored, *key);
}

}  // namespace qbh::commands::discord_bot
