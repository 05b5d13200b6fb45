/*
 * Holds the framework database's schema as a list of SQL statements and runs them in order on one
 * pooled connection. Each statement has IF NOT EXISTS, so the whole list can run at every start
 * and only adds what is absent. Structured columns such as grades are TEXT, with '[]' as the
 * default for grades. Where updated_at or created_at has a default, it is the current Unix time in
 * seconds; the players and characters tables have no such default, so their inserts must supply
 * the times.
 */
#include "framework_db/schema.hpp"

#include "core/log.hpp"

#include <array>

namespace qbh::framework_db {

namespace {

// Serves both a missing connection and a failed statement; the placeholder takes the error of
// whichever came first.
constexpr const char* kCreateFailed = "Failed to create framework table: {}";
constexpr const char* kCreated = "Framework database tables created";

// In this order; the first failure stops the rest. The last index comes after the others, so a
// database made before it gets it at its next start.
constexpr std::array<const char*, 16> kSchema = {
    R"(CREATE TABLE IF NOT EXISTS framework_config (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    category TEXT NOT NULL,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
))",
    R"(CREATE TABLE IF NOT EXISTS framework_jobs (
    name TEXT PRIMARY KEY,
    label TEXT NOT NULL,
    label_en TEXT NOT NULL,
    type TEXT NOT NULL DEFAULT 'job',
    tier INTEGER NOT NULL DEFAULT 0,
    default_duty INTEGER NOT NULL DEFAULT 1,
    grades TEXT NOT NULL DEFAULT '[]',
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
))",
    R"(CREATE TABLE IF NOT EXISTS framework_gangs (
    name TEXT PRIMARY KEY,
    label TEXT NOT NULL,
    label_en TEXT NOT NULL,
    grades TEXT NOT NULL DEFAULT '[]',
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
))",
    R"(CREATE TABLE IF NOT EXISTS framework_meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS framework_players (
    license TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    permission_group TEXT NOT NULL DEFAULT 'user',
    banned INTEGER NOT NULL DEFAULT 0,
    ban_reason TEXT,
    ban_expires INTEGER,
    created_at INTEGER NOT NULL,
    last_login INTEGER NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS framework_characters (
    citizenid TEXT PRIMARY KEY,
    license TEXT NOT NULL,
    charinfo TEXT NOT NULL,
    job TEXT NOT NULL,
    gang TEXT NOT NULL,
    money TEXT NOT NULL,
    metadata TEXT NOT NULL,
    position TEXT NOT NULL,
    skin TEXT,
    is_deleted INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    last_logout INTEGER NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS framework_groups (
    license TEXT NOT NULL,
    group_name TEXT NOT NULL,
    granted_by TEXT,
    granted_at INTEGER NOT NULL,
    PRIMARY KEY (license, group_name)
))",
    R"(CREATE TABLE IF NOT EXISTS framework_features (
    name TEXT PRIMARY KEY,
    enabled INTEGER NOT NULL DEFAULT 1,
    category TEXT NOT NULL DEFAULT 'general',
    label TEXT NOT NULL,
    label_en TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    description_en TEXT NOT NULL DEFAULT '',
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
))",
    R"(CREATE TABLE IF NOT EXISTS framework_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_type TEXT NOT NULL,
    source TEXT,
    target TEXT,
    data TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
))",
    R"(CREATE TABLE IF NOT EXISTS framework_transactions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    citizenid TEXT NOT NULL,
    type TEXT NOT NULL,
    amount INTEGER NOT NULL,
    reason TEXT NOT NULL,
    target_citizenid TEXT,
    balance_after INTEGER NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
))",
    "CREATE INDEX IF NOT EXISTS idx_transactions_citizenid ON framework_transactions(citizenid)",
    "CREATE INDEX IF NOT EXISTS idx_transactions_created_at ON framework_transactions(created_at)",
    R"(CREATE TABLE IF NOT EXISTS framework_society_accounts (
    name TEXT PRIMARY KEY,
    label TEXT NOT NULL,
    balance INTEGER NOT NULL DEFAULT 0,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
))",
    R"(CREATE TABLE IF NOT EXISTS framework_society_transactions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_name TEXT NOT NULL,
    citizenid TEXT NOT NULL,
    amount INTEGER NOT NULL,
    reason TEXT NOT NULL,
    balance_after INTEGER NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
))",
    "CREATE INDEX IF NOT EXISTS idx_society_tx_account ON framework_society_transactions(account_name)",
    // Every player read looks the characters up by license; without it each read scans them all.
    "CREATE INDEX IF NOT EXISTS idx_characters_license ON framework_characters(license)",
};

}  // namespace

// Changing a column in a CREATE TABLE text above reaches new databases only: IF NOT EXISTS passes
// over a table that is already there, whatever its columns. The tables must exist before
// seed_framework_defaults runs, as that reads framework_meta first.
Result<void> create_framework_tables(const PoolHandle& pool) {
  auto connection = pool->acquire();
  if (!connection) return make_error(kCreateFailed, connection.error());
  // Order matters because an index needs its table to exist already. No transaction is opened
  // around the loop, so what was created before a failure stays, and the next run passes over it
  // and goes on. The array's size is written out: with 16 declared and only 15 texts given, the
  // last entry would be a null pointer handed to execute_script.
  for (const char* statement : kSchema) {
    if (auto created = (*connection)->execute_script(statement); !created) return make_error(kCreateFailed, created.error());
  }
  // Logged after every complete run, also when all the tables were there before and nothing was
  // created.
  log::info(log::targets::kFrameworkDb, kCreated);
  return success();
}

}  // namespace qbh::framework_db
