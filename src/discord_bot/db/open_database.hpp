#pragma once
// Opening "discord_bot.db" for the administration commands: an empty leftover file goes first, a
// file that is not a database under this machine's key is set aside (never deleted) and a fresh one
// made in its place, then the tables are created. Any other failure (a lock held too long, an
// unreadable folder, a malformed but ours database) is answered with the file left as it is.
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"

#include <filesystem>

namespace qbh::discord_bot {

inline constexpr const char* kBotDbFileName = "discord_bot.db";
inline constexpr const char* kRemovingEmptyFile = "Removing empty discord_bot.db file";
inline constexpr const char* kInvalidDatabasePath = "Invalid database path";
inline constexpr const char* kRecreatingFresh = "Bot DB open failed ({}), recreating fresh";
inline constexpr const char* kSetAsideFailed = "Failed to set aside unreadable discord_bot.db: {}";
inline constexpr const char* kEmptyBesideLog = "the database file is empty but write-ahead log data lies beside it";

struct OpenedBotDb {
  BotDb pool;
  // No file was there to open (or only an empty one): the legacy migration check looks at this.
  bool is_new = false;
};

// `file` is "discord_bot.db" in an existing data folder.
Result<OpenedBotDb> open_bot_database(const std::filesystem::path& file, const BotDbSettings& settings = {});

}  // namespace qbh::discord_bot
