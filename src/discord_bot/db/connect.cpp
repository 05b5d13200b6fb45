/*
 * Opens the pool, borrows its first connection to run a trial statement, and hands the pool out
 * only if that worked. try_connect_bot_database does the work and keeps the kind of failure;
 * connect_bot_database reduces it to a plain Result for callers that need just the text.
 */
#include "discord_bot/db/connect.hpp"

#include "core/log.hpp"
#include "core/system_text.hpp"
#include "sqlcipher/error_kind.hpp"

namespace qbh::discord_bot {

namespace {

using log::targets::kDiscordBotDb;

BotDbConnectAttempt failed(const char* format, const std::string& cause) {
  // The kind is judged from the bare cause, before the format adds its own words.
  return BotDbConnectAttempt::failed(
      BotDbConnectFailure{fmt::format(fmt::runtime(format), cause), sqlcipher::is_not_a_database(cause)});
}

}  // namespace

BotDbConnectAttempt try_connect_bot_database(const std::filesystem::path& file, const std::string& key,
                                             const BotDbSettings& settings) {
  log::info(kDiscordBotDb, kOpeningBotDb, file.string());
  if (auto clean = refuse_nul(file.native()); !clean) return failed(kInvalidDbPath, clean.error());

  sqlcipher::ConnectOptions connect;
  connect.file = file;
  connect.key_pragma = key;
  connect.busy_timeout = settings.busy_timeout;
  auto pool = sqlcipher::Pool::open(std::move(connect), settings.pool);
  if (!pool) return failed(kConnectFailed, pool.error());

  // The pool makes its connections on demand; the first one is made here, so the key pragma, the
  // journal mode and foreign keys meet the file now.
  std::string verification_error;
  {
    // The inner scope gives the connection back before the pool is closed below: close waits for a
    // lent connection, so closing while holding it would block. The error text is copied out
    // because the statement ends with the scope.
    auto connection = (*pool)->acquire();
    if (!connection) {
      (*pool)->close();
      return failed(kConnectFailed, connection.error());
    }
    auto statement = (*connection)->prepare("SELECT 1");
    auto ran = statement ? statement->run() : Result<void>(std::move(statement).take_error());
    if (!ran) verification_error = ran.error();
  }
  if (!verification_error.empty()) {
    (*pool)->close();
    return failed(kVerificationFailed, verification_error);
  }
  log::info(kDiscordBotDb, kVerified);
  return BotDbConnectAttempt::opened(std::make_shared<BotDbPool>(std::move(*pool)));
}

Result<BotDb> connect_bot_database(const std::filesystem::path& file, const std::string& key,
                                   const BotDbSettings& settings) {
  auto attempt = try_connect_bot_database(file, key, settings);
  // The not_a_database flag is dropped here.
  if (!attempt.ok()) return make_error(attempt.failure().text);
  return attempt.pool();
}

}  // namespace qbh::discord_bot
