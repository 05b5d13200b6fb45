/*
 * Reads and writes whitelist rows, with discord_id as the key that decides between insert and
 * update. Both upserts go through upsert_with_request_id, which looks for an existing row, writes,
 * gives a new row its request id and commits, all in one transaction. They differ only in their
 * statement and values, so a change to the shared steps affects manual entries and quiz passes
 * alike. Reads, partial updates and deletion are single calls to the query helpers.
 */
#include "discord_bot/db/whitelist_queries.hpp"

#include "discord_bot/db/query_support.hpp"
#include "discord_bot/db/request_id.hpp"
#include "sqlcipher/transaction.hpp"

namespace qbh::discord_bot {

namespace {

constexpr std::string_view kSelectByDiscordId =
    "SELECT id, discord_id, discord_username, identifiers, status, request_id, quiz_passed, added_by, deny_reason, "
    "created_at, updated_at FROM quillbarrow_whitelist WHERE discord_id = ?";
constexpr std::string_view kSelectAll =
    "SELECT id, discord_id, discord_username, identifiers, status, request_id, quiz_passed, added_by, deny_reason, "
    "created_at, updated_at FROM quillbarrow_whitelist ORDER BY created_at DESC, id DESC";
constexpr std::string_view kSelectByStatus =
    "SELECT id, discord_id, discord_username, identifiers, status, request_id, quiz_passed, added_by, deny_reason, "
    "created_at, updated_at FROM quillbarrow_whitelist WHERE status = ? ORDER BY created_at DESC, id DESC";
constexpr std::string_view kExistingId = "SELECT id FROM quillbarrow_whitelist WHERE discord_id = ?";
// The request id is given once the new row's id is known (same transaction); RETURNING answers the
// row written, inserted or updated.
constexpr std::string_view kUpsert =
    "INSERT INTO quillbarrow_whitelist (discord_id, discord_username, identifiers, status, request_id, added_by) "
    "VALUES (?, ?, ?, ?, NULL, ?) ON CONFLICT(discord_id) DO UPDATE SET discord_username = excluded.discord_username, "
    "identifiers = excluded.identifiers, status = excluded.status, added_by = excluded.added_by, "
    "updated_at = datetime('now') RETURNING id";
constexpr std::string_view kTable = "quillbarrow_whitelist";
constexpr std::string_view kDeleteEntry = "DELETE FROM quillbarrow_whitelist WHERE id = ?";
// A passed quiz approves the member; an existing row keeps its identifiers and request id.
constexpr std::string_view kUpsertQuizPass =
    "INSERT INTO quillbarrow_whitelist (discord_id, discord_username, identifiers, status, request_id, quiz_passed, "
    "added_by) VALUES (?, ?, ?, 'approved', NULL, 1, 'quiz') ON CONFLICT(discord_id) DO UPDATE SET status = "
    "'approved', quiz_passed = 1, discord_username = excluded.discord_username, updated_at = datetime('now') "
    "RETURNING id";

// One immediate transaction: the upsert, and for a new row its request id.
Result<std::int32_t> upsert_with_request_id(BotDbPool& pool, std::string_view upsert, const Values& values,
                                            const std::string& discord_id, const sqlcipher::ErrorWrapper& wrap) {
  return on_connection(pool, wrap, [&](sqlcipher::Connection& db) -> Result<std::int32_t> {
    // Immediate takes the write lock at the start, before the lookup below. Otherwise another
    // writer could insert the same user between the lookup and the upsert, and the row would
    // wrongly be taken for a new one.
    auto transaction = sqlcipher::Transaction::begin(db, sqlcipher::TransactionKind::immediate);
    if (!transaction) return wrap(transaction.error());
    // This has to come before the upsert: RETURNING id answers the same for an inserted and an
    // updated row, so afterwards the two cases can't be told apart.
    auto existing = read_single_integer(db, kExistingId, {sqlcipher::text(discord_id)}, wrap);
    if (!existing) return std::move(existing).take_error();
    auto written = read_single_integer(db, upsert, values, wrap);
    if (!written) return std::move(written).take_error();
    if (!*written) return wrap("the upsert answered no row");
    // For a user without a row the upsert may answer id 7, and row 7 then gets its request id. The
    // next upsert finds 7 here and skips this step, so the id already handed out stays the same.
    if (!*existing) {
      if (auto assigned = assign_request_id(db, **written); !assigned) return wrap(assigned.error());
    }
    // Row and request id reach other connections together, so none of them sees a new row whose
    // request id is still NULL.
    if (auto committed = transaction->commit(); !committed) return wrap(committed.error());
    // Runs after the commit: an error from here does not undo the row.
    return record_id(**written, wrap);
  });
}

}  // namespace

Result<std::optional<WhitelistEntry>> get_whitelist_entry(BotDbPool& pool, const std::string& discord_id) {
  return query_first_record<WhitelistEntry>(pool, kSelectByDiscordId, {sqlcipher::text(discord_id)},
                                            kGetWhitelistEntryFailed);
}

Result<std::vector<WhitelistEntry>> get_whitelist_entries(BotDbPool& pool, const std::optional<std::string>& status) {
  // Only an absent status lists everything; an empty string is still a value to match.
  if (!status) return query_records<WhitelistEntry>(pool, kSelectAll, {}, kGetWhitelistEntriesFailed);
  return query_records<WhitelistEntry>(pool, kSelectByStatus, {sqlcipher::text(*status)}, kGetWhitelistEntriesFailed);
}

Result<std::int32_t> upsert_whitelist_entry(BotDbPool& pool, const WhitelistUpsert& entry) {
  // The five values follow the placeholders of kUpsert; request_id is a literal NULL there and
  // takes none.
  const Values values{sqlcipher::text(entry.discord_id), sqlcipher::optional_text(entry.discord_username),
                      sqlcipher::text(json_list_text(entry.identifiers)), sqlcipher::text(entry.status),
                      sqlcipher::optional_text(entry.added_by)};
  return upsert_with_request_id(pool, kUpsert, values, entry.discord_id, failure(kCreateWhitelistEntryFailed));
}

Result<void> update_whitelist_entry(BotDbPool& pool, std::int32_t id, const std::optional<std::string>& status,
                                    std::optional<bool> quiz_passed, const std::optional<std::string>& deny_reason) {
  // An absent argument leaves its column as it is. A quiz_passed that holds false is present, so
  // it writes 0.
  Assignments set;
  if (status) set.add("status", sqlcipher::text(*status));
  if (quiz_passed) set.add("quiz_passed", sqlcipher::integer(*quiz_passed ? 1 : 0));
  if (deny_reason) set.add("deny_reason", sqlcipher::text(*deny_reason));
  return update_row_by_id(pool, kTable, set, id, kUpdateWhitelistEntryFailed);
}

Result<void> delete_whitelist_entry(BotDbPool& pool, std::int32_t id) {
  // The request id goes with the row: a later upsert for the same user finds nothing and inserts a
  // row with a new one.
  return run_change(pool, kDeleteEntry, {sqlcipher::integer(id)}, kDeleteWhitelistEntryFailed);
}

Result<std::int32_t> upsert_whitelist_quiz_pass(BotDbPool& pool, const std::string& discord_id,
                                               const std::string& discord_username) {
  // Three values suffice because status, quiz_passed and added_by are literals in the statement.
  // The identifier list counts only for a new row, where user 42 gets the single entry
  // "discord:42"; the conflict branch leaves identifiers, added_by and deny_reason untouched.
  const Values values{sqlcipher::text(discord_id), sqlcipher::text(discord_username),
                      sqlcipher::text(json_list_text({"discord:" + discord_id}))};
  return upsert_with_request_id(pool, kUpsertQuizPass, values, discord_id, failure(kUpsertQuizPassFailed));
}

}  // namespace qbh::discord_bot
