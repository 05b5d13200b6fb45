/*
 * Reads, creates, changes and deletes the bot's stored configuration for the admin commands.
 * Tokens and passwords given in clear are encrypted before they are stored, and configuration
 * replies go through config_reply, which also encrypts what the database still holds in clear.
 * Commands that change the row and answer with it read it back from the database instead of
 * echoing their input. Update also hands the stored row to a running bot, and delete stops the bot
 * before the data is cleared.
 */
#include "discord_bot/admin/config_commands.hpp"

#include "discord_bot/admin/bot_db_access.hpp"
#include "discord_bot/admin/bot_token.hpp"
#include "discord_bot/admin/bot_user.hpp"
#include "discord_bot/admin/running_bot_config.hpp"
#include "discord_bot/admin/secret_key.hpp"
#include "discord_bot/crypto.hpp"
#include "discord_bot/db/config_queries.hpp"
#include "discord_bot/db/schema.hpp"
#include "discord_bot/stop_bot.hpp"

#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

namespace qbh::discord_bot {

namespace {

// An empty value does not count as plain, so it is passed on as it is and needs no key.
bool is_plain(std::string_view stored) { return !stored.empty() && !is_encrypted(stored); }
bool is_plain(const std::optional<std::string>& stored) { return stored && is_plain(std::string_view(*stored)); }

// The value is replaced only after encryption has succeeded. On an error it still holds the clear
// text, so the caller must return and not store or show it.
Result<void> seal_in_place(std::string& value, const SecretKey& key) {
  auto sealed = encrypt_value(value, key);
  if (!sealed) return std::move(sealed).take_error();
  value = std::move(*sealed);
  return success();
}

Result<void> check_txadmin_port(std::int32_t port) {
  // The port arrives as a signed 32-bit number, so it can be negative or too large: 1 and 65535
  // pass, 0 and 65536 do not.
  if (port < 1 || port > std::numeric_limits<std::uint16_t>::max()) return make_error(kTxAdminPortOutOfRange);
  return success();
}

// The bot's name and avatar from Discord; an avatar Discord has none of leaves the stored one.
BotConfigUpdate bot_user_update(BotUserInfo info) {
  BotConfigUpdate update;
  update.bot_name = std::move(info.username);
  update.bot_avatar_url = std::move(info.avatar_url);
  return update;
}

// Fetches the row after a write, so the reply also shows the fields the command did not touch. A
// failed query returns its own error; a query that finds no row returns the caller's text.
Result<Json> stored_reply(const BotAdminContext& context, BotDbPool& pool, const char* missing) {
  auto config = get_bot_config(pool);
  if (!config) return std::move(config).take_error();
  if (!*config) return make_error(missing);
  return config_reply(context, **config);
}

}  // namespace

Result<Json> config_reply(const BotAdminContext& context, const BotConfig& config) {
  const bool token_plain = is_plain(std::string_view(config.bot_token));
  const bool password_plain = is_plain(config.txadmin_password);
  // With nothing in clear, the reply is made without loading the secret key, so a key that cannot
  // be loaded does not block it.
  if (!token_plain && !password_plain) return to_json(config);
  auto key = load_secret_key(context);
  if (!key) return std::move(key).take_error();
  // Encryption works on a copy. The stored row is not rewritten by a read and keeps its clear
  // value.
  BotConfig shown = config;
  if (token_plain) {
    if (auto sealed = seal_in_place(shown.bot_token, *key); !sealed) return std::move(sealed).take_error();
  }
  if (password_plain) {
    if (auto sealed = seal_in_place(*shown.txadmin_password, *key); !sealed) return std::move(sealed).take_error();
  }
  return to_json(shown);
}

Result<Json> discord_bot_get_config(const BotAdminContext& context) {
  auto pool = open_bot_db(context);
  if (!pool) return std::move(pool).take_error();
  auto config = get_bot_config(**pool);
  if (!config) return std::move(config).take_error();
  // Having no configuration yet is a normal answer here, given as JSON null, whereas stored_reply
  // makes it an error.
  if (!*config) return Json(nullptr);
  return config_reply(context, **config);
}

Result<Json> discord_bot_create_config(const BotAdminContext& context, const std::string& guild_id,
                                       const std::string& bot_token) {
  auto pool = open_bot_db(context);
  if (!pool) return std::move(pool).take_error();
  auto key = load_secret_key(context);
  if (!key) return std::move(key).take_error();
  // The token is taken to be clear text and encrypted without a test, since the look-up below
  // sends the same value to Discord. Key and encryption come before the tables are touched, so a
  // failure in either leaves an earlier configuration in place.
  auto sealed = encrypt_value(bot_token, *key);
  if (!sealed) return std::move(sealed).take_error();
  if (auto created = create_bot_tables(**pool); !created) return std::move(created).take_error();
  if (auto replaced = replace_bot_config(**pool, guild_id, *sealed); !replaced) return std::move(replaced).take_error();
  // The look-up only names the row: a token Discord refuses (or no answer) still leaves it made.
  if (auto user = fetch_bot_user(rest_access(context, bot_token))) {
    // Unlike a failed look-up, a failed write of the name ends the command with an error, although
    // the new row already exists by then.
    if (auto named = update_bot_config(**pool, bot_user_update(std::move(*user))); !named) {
      return std::move(named).take_error();
    }
  }
  return stored_reply(context, **pool, kFetchCreatedConfigFailed);
}

Result<Json> discord_bot_update_config(const BotAdminContext& context, BotConfigUpdate update) {
  // The range is checked before the database is opened, so a bad port changes none of the other
  // fields sent with it.
  if (update.txadmin_port) {
    if (auto port = check_txadmin_port(*update.txadmin_port); !port) return std::move(port).take_error();
  }
  auto pool = open_bot_db(context);
  if (!pool) return std::move(pool).take_error();
  // A password that is already encrypted, such as one taken from an earlier reply, is stored
  // unchanged; encrypting it again would make it decrypt to cipher text. Without a clear password
  // in the update, the key is not needed.
  if (is_plain(update.txadmin_password)) {
    auto key = load_secret_key(context);
    if (!key) return std::move(key).take_error();
    if (auto sealed = seal_in_place(*update.txadmin_password, *key); !sealed) return std::move(sealed).take_error();
  }
  if (auto stored = update_bot_config(**pool, update); !stored) return std::move(stored).take_error();
  // The row is stored first and then handed over, so an error from this step does not mean that
  // the update was rejected: the database already has the new values.
  if (auto handed = hand_stored_config_to_running_bot(context.state, **pool); !handed) {
    return std::move(handed).take_error();
  }
  return stored_reply(context, **pool, kConfigNotFoundAfterUpdate);
}

Result<void> discord_bot_store_txadmin_credentials(const BotAdminContext& context, const std::string& username,
                                                   const std::string& password, std::int32_t port) {
  if (auto checked = check_txadmin_port(port); !checked) return std::move(checked).take_error();
  auto pool = open_bot_db(context);
  if (!pool) return std::move(pool).take_error();
  auto key = load_secret_key(context);
  if (!key) return std::move(key).take_error();
  std::string sealed = password;
  // Here is_encrypted alone decides, without the exception is_plain makes for an empty value. The
  // key is loaded beforehand in either case, so this command fails without one even when the
  // password is already encrypted.
  if (!is_encrypted(sealed)) {
    if (auto encrypted = seal_in_place(sealed, *key); !encrypted) return std::move(encrypted).take_error();
  }
  BotConfigUpdate update;
  update.txadmin_username = username;
  update.txadmin_password = std::move(sealed);
  update.txadmin_port = port;
  return update_bot_config(**pool, update);
}

Result<Json> discord_bot_refresh_info(const BotAdminContext& context) {
  auto pool = open_bot_db(context);
  if (!pool) return std::move(pool).take_error();
  auto key = load_secret_key(context);
  if (!key) return std::move(key).take_error();
  auto config = get_bot_config(**pool);
  if (!config) return std::move(config).take_error();
  if (!*config) return make_error(kNoBotConfigFound);
  // Discord needs the token itself, so it is turned back into clear text for this one request and
  // does not go into the update or the reply.
  auto token = clear_token(**config, *key);
  if (!token) return std::move(token).take_error();
  auto user = fetch_bot_user(rest_access(context, std::move(*token)));
  // In contrast to create, the look-up is the whole purpose here: its failure is returned, and the
  // stored name and avatar stay as they were.
  if (!user) return std::move(user).take_error();
  if (auto named = update_bot_config(**pool, bot_user_update(std::move(*user))); !named) {
    return std::move(named).take_error();
  }
  return stored_reply(context, **pool, kConfigNotFound);
}

Result<void> discord_bot_delete_config(const BotAdminContext& context) {
  // Held until the function returns, so nothing else that takes this lock can start the bot
  // between the stop and the clearing of its data.
  const std::lock_guard lifecycle(context.state.lifecycle);
  if (context.state.running.load()) {
    stop_bot_locked(context.state, context.environment->events, context.settings.timings);
  }
  // The bot is gone and its settings on their way out; the bridge keeps serving and must not go on
  // refusing players against tables about to be empty.
  switch_off_bridge_whitelist(context.state);
  // The bot is stopped and the whitelist is off by this point, whether or not the bot was running
  // before. An error from here on brings neither back, while the stored data may still be there,
  // so the command can be repeated.
  auto pool = open_bot_db(context);
  if (!pool) return std::move(pool).take_error();
  return clear_bot_data(**pool);
}

}  // namespace qbh::discord_bot
