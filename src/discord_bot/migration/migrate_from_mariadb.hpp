#pragma once
// The one-time copy of the bot's data from the legacy MariaDB database "quillbarrow" into the bot
// database. The nine tables are read first; their rows are then written in one transaction, so a
// copy cut off half-way (the application ending, say) leaves nothing behind and the next opening
// copies again. The legacy database is dropped only after a complete copy: a missing table or column
// counts as nothing to copy, while a row that cannot be read or written keeps it (the rows that could
// be copied stay, unless the configuration row was among the lost ones, since a copy without it
// would be repeated by the next opening).
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/migration/legacy_server.hpp"
#include "discord_bot/migration/mariadb_session.hpp"

#include <functional>
#include <string_view>

namespace qbh::discord_bot {

inline constexpr const char* kMigrationConnectFailed = "Could not connect to quillbarrow DB for migration: {}";
inline constexpr const char* kMigrationStarting = "Migrating bot data from MariaDB to encrypted SQLite...";
inline constexpr const char* kMigrationComplete = "Migration complete. Dropping MariaDB quillbarrow database...";
inline constexpr const char* kMigrationFinished = "MariaDB → SQLite migration finished successfully";
inline constexpr const char* kMigrationIncomplete =
    "Incomplete copy of the legacy bot data ({}); {}, and the quillbarrow database stays in MariaDB";
inline constexpr const char* kIncompleteKept = "the rows that could be copied are kept";
inline constexpr const char* kIncompleteRolledBack = "nothing was kept since the configuration row was not copied";
inline constexpr const char* kMigrationCutOff = "The copy of the legacy bot data was cut off; nothing was kept";
inline constexpr const char* kMigrationWriteFailed = "Failed to write the legacy bot data: {}";
// The statements of the legacy database's clean-up.
inline constexpr const char* kLegacySchemaExists =
    "SELECT COUNT(*) > 0 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = 'quillbarrow'";
inline constexpr const char* kDropLegacyDatabase = "DROP DATABASE quillbarrow";

struct MigrationSettings {
  MariaDbTimings mariadb;
  // Asked after each table is written whether to go on; false cuts the copy off.
  std::function<bool(std::string_view table)> keep_going;
};

// True when the legacy database was there and all of it was copied; false when there was nothing to
// copy (no server, no legacy database, or a configuration row already in the bot database). An
// incomplete or cut-off copy is an error text giving what was lost; the callers log it.
Result<bool> migrate_from_mariadb(BotDbPool& pool, const LegacyServer& server, const MigrationSettings& settings = {});

// Whether the server holds the legacy database; none when the question fails.
std::optional<bool> legacy_database_exists(MariaDbSession& server);

}  // namespace qbh::discord_bot
