/*
 * Reads and writes permission grants, log events and money transactions, turning rows into JSON
 * objects. The plain writes bind their values and go through execute_once, which needs nothing
 * back but success. create_transaction takes its own connection because it has to read the row its
 * insert returns, and the readers map columns by number, so each SELECT list and its row mapping
 * must change together. Every failure is worded by the text of its operation.
 */
#include "framework_db/records.hpp"

#include "framework_db/pool_query.hpp"
#include "framework_db/row_object.hpp"

#include <array>

namespace qbh::framework_db {

namespace {

using sqlcipher::Statement;
using sqlcipher::Value;

constexpr const char* kGroupsFailed = "Failed to query groups: {}";
constexpr const char* kAddGroupFailed = "Failed to add group: {}";
constexpr const char* kRemoveGroupFailed = "Failed to remove group: {}";
constexpr const char* kLogFailed = "Failed to create log event: {}";
constexpr const char* kTransactionFailed = "Failed to create transaction: {}";
constexpr const char* kCountFailed = "Failed to count transactions: {}";
constexpr const char* kPageFailed = "Failed to get transactions: {}";

// No ORDER BY, so callers cannot count on an order of the grants.
constexpr const char* kSelectGroups = "SELECT license, group_name, granted_by, granted_at FROM framework_groups";
// REPLACE removes the row that conflicts on a unique key and inserts a new one, so a column added
// to the table but not named here would fall back to its default on a repeated grant.
constexpr const char* kUpsertGroup =
    "INSERT OR REPLACE INTO framework_groups (license, group_name, granted_by, granted_at) VALUES (?, ?, ?, ?)";
constexpr const char* kDeleteGroup = "DELETE FROM framework_groups WHERE license = ? AND group_name = ?";
constexpr const char* kInsertLog = "INSERT INTO framework_logs (event_type, source, target, data) VALUES (?, ?, ?, ?)";
// The database assigns id and created_at, so RETURNING hands them back from the insert itself,
// without a second query.
constexpr const char* kInsertTransaction =
    "INSERT INTO framework_transactions (citizenid, type, amount, reason, target_citizenid, balance_after)\n"
    "VALUES (?, ?, ?, ?, ?, ?)\n"
    "RETURNING id, created_at";
constexpr const char* kCountTransactions = "SELECT COUNT(*) as count FROM framework_transactions WHERE citizenid = ?";
// Transactions with equal created_at are ordered by id, which keeps page borders stable while no
// rows are added.
constexpr const char* kPageTransactions =
    "SELECT id, citizenid, type, amount, reason, target_citizenid, balance_after, created_at\n"
    "FROM framework_transactions\n"
    "WHERE citizenid = ?\n"
    "ORDER BY created_at DESC, id DESC\n"
    "LIMIT ? OFFSET ?";

}  // namespace

Result<SortedJson> get_framework_groups(const PoolHandle& pool) {
  // One wrapper serves both the pool and the query, so either failure reads as a failure to query
  // groups.
  const auto wrap = wrap_as(kGroupsFailed);
  auto db = pool->acquire();
  if (!db) return wrap(db.error());
  return rows_to_array(
      **db, kSelectGroups, {},
      [](const sqlcipher::Row& row) {
        // The numbers are positions in kSelectGroups, counted from 0.
        return RowObject(row)
            .text("license", 0)
            .text("group_name", 1)
            .optional_text("granted_by", 2)
            .integer("granted_at", 3)
            .take();
      },
      wrap);
}

Result<void> add_framework_group(const PoolHandle& pool, std::string_view license, std::string_view group_name,
                                 const std::optional<std::string>& granted_by, std::int64_t now) {
  // Value(now) gives the integer the same type as its neighbours, which std::array needs to deduce
  // its element type.
  const std::array values = {sqlcipher::text(license), sqlcipher::text(group_name), sqlcipher::optional_text(granted_by), Value(now)};
  auto added = execute_once(pool, kUpsertGroup, values, wrap_as(kAddGroupFailed));
  if (!added) return std::move(added).take_error();
  return success();
}

Result<void> remove_framework_group(const PoolHandle& pool, std::string_view license, std::string_view group_name) {
  const std::array values = {sqlcipher::text(license), sqlcipher::text(group_name)};
  // The count of deleted rows is not looked at, so removing a grant that does not exist succeeds.
  auto removed = execute_once(pool, kDeleteGroup, values, wrap_as(kRemoveGroupFailed));
  if (!removed) return std::move(removed).take_error();
  return success();
}

Result<void> create_log_event(const PoolHandle& pool, std::string_view event_type, const std::optional<std::string>& source,
                              const std::optional<std::string>& target, const std::optional<std::string>& data) {
  // `data` is bound as the text it is; nothing here checks that it is JSON.
  const std::array values = {sqlcipher::text(event_type), sqlcipher::optional_text(source), sqlcipher::optional_text(target),
                             sqlcipher::optional_text(data)};
  auto logged = execute_once(pool, kInsertLog, values, wrap_as(kLogFailed));
  if (!logged) return std::move(logged).take_error();
  return success();
}

Result<SortedJson> create_transaction(const PoolHandle& pool, const NewTransaction& transaction) {
  const auto wrap = wrap_as(kTransactionFailed);
  auto db = pool->acquire();
  if (!db) return wrap(db.error());
  // Follows the column list of kInsertTransaction; the amount and balance_after are stored as
  // given, with no arithmetic or comparison between them.
  const std::array values = {sqlcipher::text(transaction.citizenid), sqlcipher::text(transaction.type), Value(transaction.amount),
                             sqlcipher::text(transaction.reason), sqlcipher::optional_text(transaction.target_citizenid),
                             Value(transaction.balance_after)};
  // Declared before the query because the row callback fills in the two returned columns through
  // its reference.
  SortedJson object = SortedJson::object();
  auto returned = sqlcipher::first_row(
      **db, kInsertTransaction, values,
      [&](const Statement& row) -> Result<void> {
        auto id = row.integer(0);
        if (!id) return std::move(id).take_error();
        auto created_at = row.integer(1);
        if (!created_at) return std::move(created_at).take_error();
        object["id"] = *id;
        object["created_at"] = *created_at;
        return success();
      },
      wrap);
  // Two different outcomes: `returned` holds an error when the statement or the callback failed,
  // while a false value inside it means that the statement ran but gave no row.
  if (!returned) return std::move(returned).take_error();
  if (!*returned) return wrap("no row came back from the insert");
  // The remaining members are copied from the input, not read back from the database.
  object["citizenid"] = transaction.citizenid;
  object["type"] = transaction.type;
  object["amount"] = transaction.amount;
  object["reason"] = transaction.reason;
  // A transaction without a target still has the member, as null, so the object's shape does not
  // vary.
  object["target_citizenid"] = transaction.target_citizenid ? SortedJson(*transaction.target_citizenid) : SortedJson(nullptr);
  object["balance_after"] = transaction.balance_after;
  return object;
}

Result<SortedJson> get_transactions(const PoolHandle& pool, std::string_view citizenid, std::int64_t limit,
                                    std::int64_t offset) {
  // The braces hold the count query, the page query and then their failure texts in the same
  // order. Limit comes before offset here, the reverse of list_framework_players.
  return read_history_page(
      pool, {kCountTransactions, kPageTransactions, kCountFailed, kPageFailed}, citizenid, limit, offset,
      [](const sqlcipher::Row& row) {
        return RowObject(row)
            .integer("id", 0)
            .text("citizenid", 1)
            .text("type", 2)
            .integer("amount", 3)
            .text("reason", 4)
            .optional_text("target_citizenid", 5)
            .integer("balance_after", 6)
            .integer("created_at", 7)
            .take();
      });
}

}  // namespace qbh::framework_db
