/*
 * Turns the bot's stored configuration row into a txAdmin client that is logged in.
 * txadmin_client_from_config goes through the steps and returns the first error it meets, so
 * nothing is decrypted before the three settings are found, and no client is made before the
 * password is open and the port is in range.
 */
#include "discord_bot/admin/txadmin_access.hpp"

#include "discord_bot/admin/bot_db_access.hpp"
#include "discord_bot/admin/bot_token.hpp"
#include "discord_bot/admin/secret_key.hpp"
#include "discord_bot/db/config_queries.hpp"

#include <limits>

namespace qbh::discord_bot {

// Presence is all it tests: a stored port of 70000 answers true here and is refused later by
// checked_txadmin_port.
bool has_txadmin_access(const BotConfig& config) {
  return config.txadmin_port && config.txadmin_username && config.txadmin_password;
}

Result<std::uint16_t> checked_txadmin_port(std::int32_t stored) {
  // Compared while still a signed 32-bit value: 0 and 65536 are refused, 65535 passes, and the
  // cast below then loses nothing.
  if (stored < 1 || stored > std::numeric_limits<std::uint16_t>::max()) return make_error(kInvalidTxAdminPort, stored);
  return static_cast<std::uint16_t>(stored);
}

Result<std::string> open_txadmin_password(const std::string& stored, const SecretKey& key) {
  if (!is_encrypted(stored)) return stored;
  return decrypt_value(stored, key);
}

Result<TxAdminClient> logged_in_txadmin_client(const TxAdminCredentials& access, const TxAdminLimits& limits) {
  TxAdminClient client = create_txadmin_client(access.port, limits);
  if (auto login = txadmin_login(client, access.username, access.password); !login) return std::move(login).take_error();
  return client;
}

Result<TxAdminClient> txadmin_client_from_config(const BotAdminContext& context) {
  auto pool = open_bot_db(context);
  if (!pool) return std::move(pool).take_error();
  auto config = get_bot_config(**pool);
  if (!config) return std::move(config).take_error();
  if (!*config) return make_error(kNoBotConfig);
  const BotConfig& stored = **config;
  if (!stored.txadmin_port) return make_error(kTxAdminPortMissing);
  if (!stored.txadmin_username) return make_error(kTxAdminUsernameMissing);
  if (!stored.txadmin_password) return make_error(kTxAdminPasswordMissing);
  // Loaded even when the password turns out to be in clear, so a key that fails to load fails the
  // call either way.
  auto key = load_secret_key(context);
  if (!key) return std::move(key).take_error();
  auto password = open_txadmin_password(*stored.txadmin_password, *key);
  if (!password) return std::move(password).take_error();
  auto port = checked_txadmin_port(*stored.txadmin_port);
  if (!port) return std::move(port).take_error();
  return logged_in_txadmin_client(TxAdminCredentials{*port, *stored.txadmin_username, std::move(*password)},
                                  context.settings.txadmin);
}

}  // namespace qbh::discord_bot
