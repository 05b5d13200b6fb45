/*
 * Reads the stored bot row and yields its token ready for use. The row is checked before the key
 * is loaded, so a bot without configuration reports that first.
 */
#include "discord_bot/admin/bot_token.hpp"

#include "discord_bot/admin/bot_db_access.hpp"
#include "discord_bot/admin/secret_key.hpp"
#include "discord_bot/crypto.hpp"
#include "discord_bot/db/config_queries.hpp"

namespace qbh::discord_bot {

Result<std::string> load_bot_token(const BotAdminContext& context) {
  auto pool = open_bot_db(context);
  if (!pool) return std::move(pool).take_error();
  auto config = get_bot_config(**pool);
  if (!config) return std::move(config).take_error();
  if (!*config) return make_error(kNoBotConfig);
  // The key is loaded even when the stored token is in clear, so a key failure ends the call in
  // either case.
  auto key = load_secret_key(context);
  if (!key) return std::move(key).take_error();
  return clear_token(**config, *key);
}

// A token an older row keeps in clear is used as it is.
Result<std::string> clear_token(const BotConfig& config, const SecretKey& key) {
  if (!is_encrypted(config.bot_token)) return config.bot_token;
  return decrypt_value(config.bot_token, key);
}

}  // namespace qbh::discord_bot
