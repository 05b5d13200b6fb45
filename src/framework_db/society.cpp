/*
 * Keeps shared account balances and a history row for each change made through
 * update_society_balance. That function reads, checks, writes the balance and logs it under one
 * write lock, and returns a typed refusal so that callers can tell a rule from a database failure.
 * Upserting sets a balance directly and adds no history. Lists and pages are built with RowObject
 * and the shared history reader.
 */
#include "framework_db/society.hpp"

#include "framework_db/data_access.hpp"
#include "framework_db/pool_query.hpp"
#include "framework_db/row_object.hpp"
#include "sqlcipher/transaction.hpp"

#include <array>
#include <limits>

namespace qbh::framework_db {

namespace {

using sqlcipher::Statement;
using sqlcipher::Value;

constexpr const char* kListFailed = "Failed to get society accounts: {}";
constexpr const char* kUpsertFailed = "Failed to upsert society account: {}";
constexpr const char* kMissingAfterUpsert = "Account not found after upsert";
constexpr const char* kUpdateFailed = "Failed to update society balance: {}";
constexpr const char* kLogFailed = "Failed to log society transaction: {}";
constexpr const char* kOutOfRange = "Society balance out of range: {} and {} together do not fit a signed 64-bit integer";
constexpr const char* kCountFailed = "Failed to count society transactions: {}";
constexpr const char* kPageFailed = "Failed to get society transactions: {}";

constexpr const char* kSelectAccounts = "SELECT name, label, balance, updated_at FROM framework_society_accounts ORDER BY name";
// The given balance replaces the stored one and is not added to it: an account at 700 upserted
// with 200 holds 200 afterwards.
constexpr const char* kUpsertAccount =
    "INSERT INTO framework_society_accounts (name, label, balance, updated_at)\n"
    "VALUES (?, ?, ?, strftime('%s', 'now'))\n"
    "ON CONFLICT(name) DO UPDATE SET\n"
    "label = COALESCE(excluded.label, framework_society_accounts.label),\n"
    "balance = excluded.balance,\n"
    "updated_at = strftime('%s', 'now')";
constexpr const char* kUpdateBalance =
    "UPDATE framework_society_accounts\n"
    "SET balance = ?, updated_at = strftime('%s', 'now')\n"
    "WHERE name = ?";
// Leaves out id and created_at, which the table fills in itself.
constexpr const char* kInsertHistory =
    "INSERT INTO framework_society_transactions (account_name, citizenid, amount, reason, balance_after)\n"
    "VALUES (?, ?, ?, ?, ?)";
constexpr const char* kCountHistory = "SELECT COUNT(*) as count FROM framework_society_transactions WHERE account_name = ?";
// created_at counts whole seconds, so several changes can share one value; the descending id puts
// the later insert first and keeps the order of pages definite.
constexpr const char* kPageHistory =
    "SELECT id, account_name, citizenid, amount, reason, balance_after, created_at\n"
    "FROM framework_society_transactions\n"
    "WHERE account_name = ?\n"
    "ORDER BY created_at DESC, id DESC\n"
    "LIMIT ? OFFSET ?";

// The column numbers follow the order of the SELECT list in kSelectAccounts; change both together.
Result<SortedJson> account_object(const sqlcipher::Row& row) {
  return RowObject(row).text("name", 0).text("label", 1).integer("balance", 2).integer("updated_at", 3).take();
}

BalanceError failed(std::string message) { return BalanceError{BalanceRefusal::failed, std::move(message)}; }

}  // namespace

Result<SortedJson> get_society_accounts(const PoolHandle& pool) {
  const auto wrap = wrap_as(kListFailed);
  auto db = pool->acquire();
  if (!db) return wrap(db.error());
  auto accounts = rows_to_array(**db, kSelectAccounts, {}, account_object, wrap);
  if (!accounts) return std::move(accounts).take_error();
  SortedJson result = SortedJson::object();
  result["accounts"] = std::move(*accounts);
  return result;
}

Result<SortedJson> upsert_society_account(const PoolHandle& pool, std::string_view name, std::string_view label,
                                          std::int64_t balance) {
  const auto wrap = wrap_as(kUpsertFailed);
  auto db = pool->acquire();
  if (!db) return wrap(db.error());
  const std::array values = {sqlcipher::text(name), sqlcipher::text(label), Value(balance)};
  if (auto stored = sqlcipher::execute_wrapped(**db, kUpsertAccount, values, wrap); !stored) {
    return std::move(stored).take_error();
  }
  // Read back on the same connection, because updated_at is set by the database and is not known
  // here. An empty result, which means no row has the name, is an error at this point.
  auto account = get_society_account(**db, name);
  if (!account) return std::move(account).take_error();
  if (!*account) return make_error(kMissingAfterUpsert);
  return std::move(**account);
}

std::variant<SortedJson, BalanceError> update_society_balance(const PoolHandle& pool, std::string_view name,
                                                              std::int64_t amount, std::string_view citizenid,
                                                              std::string_view reason) {
  auto db = pool->acquire();
  if (!db) return failed(wrap_as(kUpdateFailed)(db.error()).message);
  // The write lock is taken before the read: no other change of the balance can come in between.
  auto transaction = sqlcipher::Transaction::begin(**db, sqlcipher::TransactionKind::immediate);
  if (!transaction) return failed(wrap_as(kUpdateFailed)(transaction.error()).message);

  auto account = get_society_account(**db, name);
  // Passed on with its own text, unlike the connection and begin errors, which get the
  // kUpdateFailed wording.
  if (!account) return failed(account.error());
  if (!*account) return BalanceError{BalanceRefusal::not_found, fmt::format(kAccountNotFound, name)};
  const std::int64_t balance = (**account)["balance"].get<std::int64_t>();

  std::int64_t new_balance = 0;
  // Has to come before the sign check. With a balance of 9223372036854775807 and an amount of 1
  // the sum wraps to a negative number, which would otherwise be reported as insufficient funds.
  if (__builtin_add_overflow(balance, amount, &new_balance)) {
    return BalanceError{BalanceRefusal::out_of_range, fmt::format(kOutOfRange, balance, amount)};
  }
  // A negative amount is a withdrawal. From 300, an amount of -300 leaves 0 and is allowed, while
  // -500 would leave -200 and is refused.
  if (new_balance < 0) return BalanceError{BalanceRefusal::insufficient, kInsufficientFunds};

  // Writes the computed total and not a difference, which is right only because the write lock has
  // been held since the balance was read.
  const std::array update = {Value(new_balance), sqlcipher::text(name)};
  if (auto done = sqlcipher::execute_wrapped(**db, kUpdateBalance, update, wrap_as(kUpdateFailed)); !done) {
    return failed(done.error());
  }
  // The signed amount and the resulting balance are stored together, so each history row shows the
  // state after its own change.
  const std::array history = {sqlcipher::text(name), sqlcipher::text(citizenid), Value(amount), sqlcipher::text(reason), Value(new_balance)};
  if (auto done = sqlcipher::execute_wrapped(**db, kInsertHistory, history, wrap_as(kLogFailed)); !done) {
    return failed(done.error());
  }
  // A failed commit is reported with the history text, although the balance update is lost with
  // it.
  if (auto committed = transaction->commit(); !committed) return failed(wrap_as(kLogFailed)(committed.error()).message);

  // Built only after the commit, so the answer describes a change that has been stored.
  SortedJson change = SortedJson::object();
  change["name"] = std::string(name);
  change["balance"] = new_balance;
  change["amount"] = amount;
  change["reason"] = std::string(reason);
  return change;
}

Result<SortedJson> get_society_transactions(const PoolHandle& pool, std::string_view name, std::int64_t limit,
                                            std::int64_t offset) {
  // The braces fill HistoryPage by position: count SQL, page SQL, then their two error texts. The
  // column numbers in the reader follow kPageHistory.
  return read_history_page(
      pool, {kCountHistory, kPageHistory, kCountFailed, kPageFailed}, name, limit, offset,
      [](const sqlcipher::Row& row) {
        return RowObject(row)
            .integer("id", 0)
            .text("account_name", 1)
            .text("citizenid", 2)
            .integer("amount", 3)
            .text("reason", 4)
            .integer("balance_after", 5)
            .integer("created_at", 6)
            .take();
      });
}

}  // namespace qbh::framework_db
