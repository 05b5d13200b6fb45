/*
 * Passes the interface's whitelist and FAQ commands on to the database queries, using the pool the
 * caller hands in. The two reads go through as_rows, which turns the records into JSON; the writes
 * return the query's own result, so an id or an error reaches the caller unchanged. No argument is
 * checked or altered on the way.
 */
#include "discord_bot/admin/whitelist_faq_commands.hpp"

#include "discord_bot/db/faq_queries.hpp"
#include "discord_bot/db/records.hpp"

namespace qbh::discord_bot {

namespace {

// Takes the result by value so that its error can be moved out. A query that finds no rows is
// still a success and is converted like any other.
template <typename Record>
Result<Json> as_rows(Result<std::vector<Record>> records) {
  if (!records) return std::move(records).take_error();
  return to_json(*records);
}

}  // namespace

Result<Json> discord_bot_get_whitelist(BotDbPool& pool, const std::optional<std::string>& status_filter) {
  return as_rows(get_whitelist_entries(pool, status_filter));
}

Result<std::int32_t> discord_bot_add_whitelist_entry(BotDbPool& pool, const WhitelistUpsert& entry) {
  return upsert_whitelist_entry(pool, entry);
}

// An unset optional is handed on unset, and update_whitelist_entry settles what that means for the
// row.
Result<void> discord_bot_update_whitelist_entry(BotDbPool& pool, std::int32_t id,
                                                const std::optional<std::string>& status,
                                                std::optional<bool> quiz_passed,
                                                const std::optional<std::string>& deny_reason) {
  return update_whitelist_entry(pool, id, status, quiz_passed, deny_reason);
}

Result<void> discord_bot_delete_whitelist_entry(BotDbPool& pool, std::int32_t id) {
  return delete_whitelist_entry(pool, id);
}

Result<Json> discord_bot_get_faq_entries(BotDbPool& pool) { return as_rows(get_active_faq_entries(pool)); }

Result<std::int32_t> discord_bot_add_faq_entry(BotDbPool& pool, const std::vector<std::string>& triggers,
                                               const std::string& response_ar,
                                               const std::optional<std::string>& response_en) {
  return add_faq_entry(pool, triggers, response_ar, response_en);
}

// Unset triggers and an empty trigger list are different arguments and reach the query as such.
Result<void> discord_bot_update_faq_entry(BotDbPool& pool, std::int32_t id,
                                          const std::optional<std::vector<std::string>>& triggers,
                                          const std::optional<std::string>& response_ar,
                                          const std::optional<std::string>& response_en) {
  return update_faq_entry(pool, id, triggers, response_ar, response_en);
}

Result<void> discord_bot_delete_faq_entry(BotDbPool& pool, std::int32_t id) { return delete_faq_entry(pool, id); }

}  // namespace qbh::discord_bot
