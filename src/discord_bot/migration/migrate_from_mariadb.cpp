/*
 * Moves the legacy bot data across in stages: look for the legacy database, read its tables into
 * memory, write them in one transaction, then drop the source if nothing was lost. Each table
 * travels as one record holding its rows and the tally of their fates, and those tallies decide
 * between commit, rollback and drop. The configuration table must come first, since its new ids
 * are needed by later tables and its row marks the copy as done for the next opening.
 */
#include "discord_bot/migration/migrate_from_mariadb.hpp"

#include "core/log.hpp"
#include "discord_bot/db/query_support.hpp"
#include "discord_bot/migration/legacy_tables.hpp"
#include "sqlcipher/transaction.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qbh::discord_bot {

namespace {

using log::targets::kDiscordBotDb;

constexpr const char* kCountConfigRows = "SELECT COUNT(*) FROM quillbarrow_bot_config";

// One legacy table as read, and what became of its rows.
struct TableCopy {
  // Not owned: points into the vector that legacy_tables() returns by reference.
  const LegacyTable* table = nullptr;
  LegacyRows rows;
  std::optional<std::string> read_failure;  // a failed read other than a missing table or column
  std::size_t copied = 0;
  std::size_t already_present = 0;  // dropped by INSERT OR IGNORE: the bot database has the row
  std::size_t unreadable = 0;
  std::size_t refused = 0;

  // Rows already present are no loss, and neither is a missing table, which leaves no rows and no
  // read_failure.
  bool lossless() const { return !read_failure && unreadable == 0 && refused == 0; }
  // Rows already present count as copied: with 10 rows, 6 copied, 2 present, 1 unreadable and 1
  // refused, the text says 8 of 10 rows copied.
  std::string loss() const {
    if (read_failure) return fmt::format("{}: not readable: {}", table->name, *read_failure);
    return fmt::format("{}: {} of {} rows copied, {} unreadable, {} refused by the bot database", table->name,
                       copied + already_present, rows.rows.size(), unreadable, refused);
  }
};

std::vector<TableCopy> read_legacy_tables(MariaDbSession& legacy) {
  std::vector<TableCopy> copies;
  for (const auto& table : legacy_tables()) {
    TableCopy copy;
    copy.table = &table;
    auto rows = legacy.query(table.read);
    if (rows) {
      copy.rows = std::move(*rows);
    } else {
      const unsigned code = legacy.last_failure().code;
      if (code != kNoSuchTable && code != kNoSuchColumn) copy.read_failure = rows.error();
    }
    // Added even when the read failed, so the copies keep the order of legacy_tables() and the
    // failure reaches the report.
    copies.push_back(std::move(copy));
  }
  return copies;
}

enum class WriteEnd { written, already_copied, cut_off, rolled_back };

// Whether an ignored row's unique key is in the bot database already.
Result<bool> already_present(sqlcipher::Connection& db, const LegacyTable& table, const std::vector<Value>& written) {
  // Without a lookup statement the row cannot be shown to be a duplicate, so the caller counts it
  // as refused, which is a loss.
  if (table.find_unique == nullptr) return false;
  Values key;
  for (const std::size_t at : table.unique_key) key.push_back(written.at(at));
  auto count = read_single_integer(db, table.find_unique, key, failure(kMigrationWriteFailed));
  if (!count) return std::move(count).take_error();
  return count->value_or(0) > 0;
}

// Writes one table's rows; a row that cannot be read or is refused is counted and skipped.
Result<void> write_table(sqlcipher::Connection& db, TableCopy& copy, ConfigIdMap& config_ids) {
  for (std::size_t row = 0; row < copy.rows.rows.size(); ++row) {
    auto values = legacy_row_values(*copy.table, copy.rows, row, config_ids);
    if (!values) {
      ++copy.unreadable;
      continue;
    }
    auto changed = db.execute(copy.table->write, values->values);
    if (!changed) {
      // Most refusals undo only their own statement; one that undid the transaction ends the copy.
      if (!db.in_transaction()) return make_error(kMigrationWriteFailed, changed.error());
      ++copy.refused;
      continue;
    }
    // No error but no row changed: the insert was ignored, and only a lookup of the unique key
    // separates a harmless duplicate from a lost row.
    if (*changed == 0) {
      auto present = already_present(db, *copy.table, values->values);
      if (!present) return std::move(present).take_error();
      ++(*present ? copy.already_present : copy.refused);
      continue;
    }
    ++copy.copied;
    // Read before the next insert replaces the row id. If legacy configuration 7 is stored as row
    // 1, later rows that refer to 7 are written with 1.
    if (values->old_config_id) config_ids[*values->old_config_id] = static_cast<std::int32_t>(db.last_insert_rowid());
  }
  return success();
}

// Only the path that reaches the commit keeps any rows; every other return leaves the transaction
// uncommitted.
Result<WriteEnd> write_copies(BotDbPool& pool, std::vector<TableCopy>& copies, const MigrationSettings& settings) {
  auto connection = pool.acquire();
  if (!connection) return make_error(kMigrationWriteFailed, connection.error());
  sqlcipher::Connection& db = **connection;
  // An immediate transaction takes SQLite's write lock at the start, so no other writer can add a
  // configuration row between the count below and the inserts.
  auto transaction = sqlcipher::Transaction::begin(db, sqlcipher::TransactionKind::immediate);
  if (!transaction) return make_error(kMigrationWriteFailed, transaction.error());

  // Another opening may have copied while this one read.
  auto present = read_single_integer(db, kCountConfigRows, {}, failure(kMigrationWriteFailed));
  if (!present) return std::move(present).take_error();
  if (present->value_or(0) > 0) return WriteEnd::already_copied;

  ConfigIdMap config_ids;
  for (auto& copy : copies) {
    if (auto written = write_table(db, copy, config_ids); !written) return std::move(written).take_error();
    // An unset callback means no interruption. It is also asked after the last table, so a false
    // there still prevents the commit.
    if (settings.keep_going && !settings.keep_going(copy.table->name)) return WriteEnd::cut_off;
  }
  const bool lossless = std::all_of(copies.begin(), copies.end(), [](const TableCopy& copy) { return copy.lossless(); });
  // Relies on the configuration being the first table and on the list not being empty.
  const bool config_copied = copies.front().copied > 0;
  // A copy without losses is committed even if it held no configuration row; one with losses is
  // committed only when that row was copied.
  if (!lossless && !config_copied) return WriteEnd::rolled_back;
  if (auto committed = transaction->commit(); !committed) return make_error(kMigrationWriteFailed, committed.error());
  return WriteEnd::written;
}

// Empty exactly when every table is lossless, which the caller uses as its test for a complete
// copy.
std::string losses(const std::vector<TableCopy>& copies) {
  std::string lost;
  for (const auto& copy : copies) {
    if (copy.lossless()) continue;
    if (!lost.empty()) lost += "; ";
    lost += copy.loss();
  }
  return lost;
}

}  // namespace

std::optional<bool> legacy_database_exists(MariaDbSession& server) {
  auto answer = server.query(kLegacySchemaExists);
  // Anything but a single non-NULL cell counts as no answer, kept apart from a clear no.
  if (!answer || answer->rows.size() != 1 || answer->rows[0].size() != 1 || !answer->rows[0][0]) return std::nullopt;
  return *answer->rows[0][0] == "1";
}

Result<bool> migrate_from_mariadb(BotDbPool& pool, const LegacyServer& server, const MigrationSettings& settings) {
  auto server_session = MariaDbSession::connect(server.login(), settings.mariadb);
  if (!server_session) return false;
  // An empty optional also differs from true, so a failed question ends the migration just like an
  // absent database.
  if (legacy_database_exists(*server_session) != true) return false;
  auto legacy = MariaDbSession::connect(server.login(kLegacyDatabase), settings.mariadb);
  if (!legacy) {
    log::warn(kDiscordBotDb, kMigrationConnectFailed, legacy.error());
    return false;
  }

  log::info(kDiscordBotDb, kMigrationStarting);
  // All reading is done before the write transaction opens, so a slow MariaDB server does not hold
  // the bot database's write lock.
  std::vector<TableCopy> copies = read_legacy_tables(*legacy);
  auto written = write_copies(pool, copies, settings);
  if (!written) return std::move(written).take_error();
  switch (*written) {
    case WriteEnd::already_copied:
      return false;
    case WriteEnd::cut_off:
      return make_error(kMigrationCutOff);
    case WriteEnd::rolled_back:
      return make_error(kMigrationIncomplete, losses(copies), kIncompleteRolledBack);
    case WriteEnd::written:
      break;
  }
  const std::string lost = losses(copies);
  // The rows are committed by now; returning here skips the drop, so the lost ones still exist in
  // MariaDB.
  if (!lost.empty()) return make_error(kMigrationIncomplete, lost, kIncompleteKept);

  log::info(kDiscordBotDb, kMigrationComplete);
  // Sent on the session opened without a default database. Its result is ignored because the copy
  // is already committed, so a failed drop does not change the answer.
  static_cast<void>(server_session->execute(kDropLegacyDatabase));
  log::info(kDiscordBotDb, kMigrationFinished);
  return true;
}

}  // namespace qbh::discord_bot
