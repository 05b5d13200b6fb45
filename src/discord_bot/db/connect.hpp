#pragma once
// Opening the bot database: a pool of one keyed connection (key, write-ahead journal, foreign keys)
// whose first connection is made and checked here, so a key that does not fit the file fails now.
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"

#include <filesystem>
#include <string>

namespace qbh::discord_bot {

inline constexpr const char* kOpeningBotDb = "Opening bot database at: {}";
inline constexpr const char* kInvalidDbPath = "Invalid db path: {}";
inline constexpr const char* kConnectFailed = "Failed to connect to bot database: {}";
inline constexpr const char* kVerificationFailed = "Database verification failed (wrong key or corrupt file): {}";
inline constexpr const char* kVerified = "Bot database connection verified successfully";

// A failed connection in two parts: the text for the caller, and whether the file's bytes are not a
// database under the key (wrong key, plain SQLite file, another kind of file, damaged first page),
// the one failure after which the file may be set aside.
struct BotDbConnectFailure {
  std::string text;
  bool not_a_database = false;
};

class BotDbConnectAttempt {
 public:
  static BotDbConnectAttempt opened(BotDb pool) { return BotDbConnectAttempt(std::move(pool), {}); }
  static BotDbConnectAttempt failed(BotDbConnectFailure failure) { return BotDbConnectAttempt(nullptr, std::move(failure)); }

  bool ok() const { return pool_ != nullptr; }
  const BotDb& pool() const { return pool_; }
  const BotDbConnectFailure& failure() const { return failure_; }

 private:
  BotDbConnectAttempt(BotDb pool, BotDbConnectFailure failure) : pool_(std::move(pool)), failure_(std::move(failure)) {}
  BotDb pool_;
  BotDbConnectFailure failure_;
};

// `file` is the full path of "discord_bot.db" (created 0600 when missing, its folder must exist);
// `key` the value of `derive_bot_db_key`, used unchanged as the `key` pragma.
BotDbConnectAttempt try_connect_bot_database(const std::filesystem::path& file, const std::string& key,
                                             const BotDbSettings& settings = {});

Result<BotDb> connect_bot_database(const std::filesystem::path& file, const std::string& key,
                                   const BotDbSettings& settings = {});

}  // namespace qbh::discord_bot
