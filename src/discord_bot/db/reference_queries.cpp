/*
 * Removes stored ids of deleted channels and roles and reports where they were found.
 * `forget_deleted_references` opens one transaction and calls `forget_in` for the channels, then
 * for the roles; both calls add to the same list. Each id is run through every statement of its
 * table, so the list has one entry for each id and place that lost rows.
 */
#include "discord_bot/db/reference_queries.hpp"

#include "discord_bot/db/query_support.hpp"
#include "sqlcipher/transaction.hpp"

#include <array>

namespace qbh::discord_bot {

namespace {

// `name` goes into the report and `sql` does the work, with the id as its single parameter. The
// two are matched by hand, so change them together.
struct Place {
  const char* name;
  const char* sql;
};

// Each WHERE repeats the column being cleared, so another id stays untouched and the change count
// is the number of rows that held this one. A ticket category belongs here because Discord treats
// categories as channels.
constexpr std::array kChannelPlaces{
    Place{"quillbarrow_bot_config.status_channel_id",
          "UPDATE quillbarrow_bot_config SET status_channel_id = NULL WHERE status_channel_id = ?"},
    Place{"quillbarrow_bot_config.quiz_channel_id",
          "UPDATE quillbarrow_bot_config SET quiz_channel_id = NULL WHERE quiz_channel_id = ?"},
    Place{"quillbarrow_bot_config.faq_channel_id",
          "UPDATE quillbarrow_bot_config SET faq_channel_id = NULL WHERE faq_channel_id = ?"},
    Place{"quillbarrow_bot_config.welcome_channel_id",
          "UPDATE quillbarrow_bot_config SET welcome_channel_id = NULL WHERE welcome_channel_id = ?"},
    Place{"quillbarrow_bot_config.announcement_channel_id",
          "UPDATE quillbarrow_bot_config SET announcement_channel_id = NULL WHERE announcement_channel_id = ?"},
    Place{"quillbarrow_bot_config.logs_channel_id",
          "UPDATE quillbarrow_bot_config SET logs_channel_id = NULL WHERE logs_channel_id = ?"},
    Place{"quillbarrow_bot_config.ticket_category_id",
          "UPDATE quillbarrow_bot_config SET ticket_category_id = NULL WHERE ticket_category_id = ?"},
};

// Mappings are deleted rather than set to NULL because their role column is NOT NULL. A role with
// three mappings gives one entry with `rows` 3.
constexpr std::array kRolePlaces{
    Place{"quillbarrow_bot_config.whitelist_role_id",
          "UPDATE quillbarrow_bot_config SET whitelist_role_id = NULL WHERE whitelist_role_id = ?"},
    Place{"quillbarrow_bot_config.ticket_staff_role_id",
          "UPDATE quillbarrow_bot_config SET ticket_staff_role_id = NULL WHERE ticket_staff_role_id = ?"},
    Place{"quillbarrow_quiz_config.whitelist_role_id",
          "UPDATE quillbarrow_quiz_config SET whitelist_role_id = NULL WHERE whitelist_role_id = ?"},
    Place{"quillbarrow_role_job_mappings", "DELETE FROM quillbarrow_role_job_mappings WHERE discord_role_id = ?"},
};

template <std::size_t N>
Result<void> forget_in(sqlcipher::Connection& db, const std::array<Place, N>& places,
                       const std::vector<std::string>& ids, const sqlcipher::ErrorWrapper& wrap,
                       std::vector<ForgottenReference>& forgotten) {
  for (const auto& id : ids) {
    const Values values{sqlcipher::text(id)};
    for (const auto& place : places) {
      auto changed = sqlcipher::execute_wrapped(db, place.sql, values, wrap);
      if (!changed) return std::move(changed).take_error();
      // Places that did not hold the id are left out. An id given twice is reported once, since
      // its first pass already cleared it.
      if (*changed > 0) forgotten.push_back({place.name, id, *changed});
    }
  }
  return success();
}

}  // namespace

Result<std::vector<ForgottenReference>> forget_deleted_references(BotDbPool& pool,
                                                                  const std::vector<std::string>& channel_ids,
                                                                  const std::vector<std::string>& role_ids) {
  const auto wrap = failure(kForgetReferenceFailed);
  return on_connection(pool, wrap, [&](sqlcipher::Connection& db) -> Result<std::vector<ForgottenReference>> {
    std::vector<ForgottenReference> forgotten;
    // Returns before the transaction begins, so a call with nothing to forget does not take the
    // write lock.
    if (channel_ids.empty() && role_ids.empty()) return forgotten;
    // Immediate takes SQLite's write lock now, not at the first UPDATE.
    auto transaction = sqlcipher::Transaction::begin(db, sqlcipher::TransactionKind::immediate);
    if (!transaction) return wrap(transaction.error());
    if (auto done = forget_in(db, kChannelPlaces, channel_ids, wrap, forgotten); !done) return std::move(done).take_error();
    if (auto done = forget_in(db, kRolePlaces, role_ids, wrap, forgotten); !done) return std::move(done).take_error();
    // The list is returned only after the commit, so it does not report changes that were not
    // kept.
    if (auto committed = transaction->commit(); !committed) return wrap(committed.error());
    return forgotten;
  });
}

}  // namespace qbh::discord_bot
