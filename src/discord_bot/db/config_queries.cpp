/*
 * Reads, changes, replaces and empties the bot's stored configuration, with each function
 * borrowing a connection from the pool passed in. Updates are built at run time from the fields
 * that are present, while the other statements are fixed texts. Only the replacement groups its
 * statements in a transaction; the full clearing runs them one by one. Each failure is wrapped in
 * an error text that names the step that failed.
 */
#include "discord_bot/db/config_queries.hpp"

#include "discord_bot/db/query_support.hpp"
#include "sqlcipher/transaction.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

namespace qbh::discord_bot {

namespace {

// There is no ORDER BY, so the code counts on the table holding at most one row, which
// replace_bot_config maintains by deleting before it inserts.
constexpr std::string_view kSelectBotConfig =
    "SELECT id, guild_id, bot_token, bot_name, bot_avatar_url, status_channel_id, quiz_channel_id, faq_channel_id, "
    "welcome_channel_id, announcement_channel_id, logs_channel_id, welcome_message, whitelist_mode, "
    "whitelist_role_id, ticket_category_id, ticket_staff_role_id, is_active, txadmin_port, txadmin_username, "
    "txadmin_password, status_embed_message_id FROM quillbarrow_bot_config LIMIT 1";
// The braces take the list of assignments; column names come from literals in this code and the
// values are bound. On an empty table the inner SELECT yields NULL, `id = NULL` matches nothing,
// and the statement succeeds without a change.
constexpr const char* kUpdateBotConfig =
    "UPDATE quillbarrow_bot_config SET {} WHERE id = (SELECT id FROM quillbarrow_bot_config LIMIT 1)";

constexpr std::string_view kDeleteBotConfig = "DELETE FROM quillbarrow_bot_config";
constexpr std::string_view kInsertBotConfig =
    "INSERT INTO quillbarrow_bot_config (guild_id, bot_token, bot_name, bot_avatar_url) VALUES (?, ?, NULL, NULL)";

// Pairs a statement with its own error text, so a failed clearing tells which table stopped it.
struct TableDeletion {
  std::string_view sql;
  const char* error_text;
};

// Run from top to bottom, so a table whose rows refer to another must stand above it. The size is
// written out: a tenth entry needs a larger number, and a number larger than the list would leave
// entries with no SQL and a null error text.
constexpr std::array<TableDeletion, 9> kBotDataDeletions{{
    {"DELETE FROM quillbarrow_faq_entries", kDeleteFaqEntriesFailed},
    {"DELETE FROM quillbarrow_quiz_attempts", kDeleteQuizAttemptsFailed},
    {"DELETE FROM quillbarrow_quiz_questions", kDeleteQuizQuestionsFailed},
    {"DELETE FROM quillbarrow_quiz_config", kDeleteQuizConfigFailed},
    {"DELETE FROM quillbarrow_whitelist", kDeleteWhitelistFailed},
    {"DELETE FROM quillbarrow_tickets", kDeleteTicketsFailed},
    {"DELETE FROM quillbarrow_pending_job_actions", kDeletePendingJobActionsFailed},
    {"DELETE FROM quillbarrow_role_job_mappings", kDeleteRoleJobMappingsFailed},
    {"DELETE FROM quillbarrow_bot_config", kDeleteBotConfigFailed},
}};

// Every value goes in as a text: the columns' INTEGER affinity stores `is_active` and
// `txadmin_port` as integers.
void add_text(Assignments& set, const char* column, const std::optional<std::string>& value) {
  // An absent value leaves the column as it is, so an update cannot set a column back to NULL; a
  // present empty string is written as an empty text.
  if (value) set.add(column, sqlcipher::text(*value));
}

}  // namespace

Result<std::optional<BotConfig>> get_bot_config(BotDbPool& pool) {
  return query_first_record<BotConfig>(pool, kSelectBotConfig, {}, kGetBotConfigFailed);
}

Result<void> update_bot_config(BotDbPool& pool, const BotConfigUpdate& update) {
  Assignments set;
  add_text(set, "bot_name", update.bot_name);
  add_text(set, "bot_avatar_url", update.bot_avatar_url);
  add_text(set, "status_channel_id", update.status_channel_id);
  add_text(set, "quiz_channel_id", update.quiz_channel_id);
  add_text(set, "faq_channel_id", update.faq_channel_id);
  add_text(set, "welcome_channel_id", update.welcome_channel_id);
  add_text(set, "announcement_channel_id", update.announcement_channel_id);
  add_text(set, "logs_channel_id", update.logs_channel_id);
  add_text(set, "welcome_message", update.welcome_message);
  add_text(set, "whitelist_mode", update.whitelist_mode);
  add_text(set, "whitelist_role_id", update.whitelist_role_id);
  add_text(set, "ticket_category_id", update.ticket_category_id);
  add_text(set, "ticket_staff_role_id", update.ticket_staff_role_id);
  add_text(set, "txadmin_username", update.txadmin_username);
  add_text(set, "txadmin_password", update.txadmin_password);
  add_text(set, "status_embed_message_id", update.status_embed_message_id);
  // These two are not strings in the update, so they are turned into text first: true becomes "1"
  // and port 8080 becomes "8080".
  if (update.is_active) add_text(set, "is_active", std::string(*update.is_active ? "1" : "0"));
  if (update.txadmin_port) add_text(set, "txadmin_port", std::to_string(*update.txadmin_port));
  // Must come before the SQL is built: with no field given, the statement would otherwise still
  // run just to move `updated_at`.
  if (set.empty()) return success();
  return run_built_change(pool, fmt::format(fmt::runtime(kUpdateBotConfig), set.text_with_updated_at()), set.values(),
                          kUpdateBotConfigFailed);
}

Result<void> replace_bot_config(BotDbPool& pool, const std::string& guild_id, const std::string& sealed_token) {
  // Two wrappers split the work: failing to get the connection, begin or delete is reported as
  // clearing, failing to insert or commit as creating.
  const auto clear_failed = failure(kClearOldBotConfigFailed);
  const auto create_failed = failure(kCreateBotConfigFailed);
  return on_connection(pool, clear_failed, [&](sqlcipher::Connection& db) -> Result<void> {
    // An immediate transaction takes SQLite's write lock at the start, so a second caller waits
    // here instead of slipping in between the delete and the insert. Each early return below
    // leaves without a commit, and the old row stays.
    auto transaction = sqlcipher::Transaction::begin(db, sqlcipher::TransactionKind::immediate);
    if (!transaction) return clear_failed(transaction.error());
    if (auto cleared = sqlcipher::execute_wrapped(db, kDeleteBotConfig, {}, clear_failed); !cleared) {
      return std::move(cleared).take_error();
    }
    // The token is stored exactly as given; sealing it is up to the caller.
    const Values values{sqlcipher::text(guild_id), sqlcipher::text(sealed_token)};
    if (auto inserted = sqlcipher::execute_wrapped(db, kInsertBotConfig, values, create_failed); !inserted) {
      return std::move(inserted).take_error();
    }
    if (auto committed = transaction->commit(); !committed) return create_failed(committed.error());
    return success();
  });
}

Result<void> clear_bot_data(BotDbPool& pool) {
  // No transaction spans the loop, but a clearing that stopped halfway can be run again, since
  // deleting from an empty table succeeds.
  for (const auto& deletion : kBotDataDeletions) {
    if (auto deleted = run_change(pool, deletion.sql, {}, deletion.error_text); !deleted) return deleted;
  }
  return success();
}

}  // namespace qbh::discord_bot
