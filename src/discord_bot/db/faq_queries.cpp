/*
 * Stores and reads the FAQ entries through the shared query helpers, which take the pool, the SQL,
 * the bound values and an error text. Adding, editing and deleting act on single rows, and the hit
 * counter raised here decides the order in which the active entries are read.
 */
#include "discord_bot/db/faq_queries.hpp"

#include "discord_bot/db/query_support.hpp"

namespace qbh::discord_bot {

namespace {
// Entries with equal hit counts come in no fixed order.
constexpr std::string_view kSelectActive =
    "SELECT id, triggers, response_ar, response_en, is_active, hit_count FROM quillbarrow_faq_entries "
    "WHERE is_active = 1 ORDER BY hit_count DESC";
constexpr std::string_view kInsert =
    "INSERT INTO quillbarrow_faq_entries (triggers, response_ar, response_en) VALUES (?, ?, ?)";
constexpr std::string_view kTable = "quillbarrow_faq_entries";
constexpr std::string_view kDelete = "DELETE FROM quillbarrow_faq_entries WHERE id = ?";
// The addition happens inside the statement, so two hits at once both count, which a separate read
// and write would not ensure. An unknown id changes no row and is no SQL error.
constexpr std::string_view kCountHit = "UPDATE quillbarrow_faq_entries SET hit_count = hit_count + 1 WHERE id = ?";
}  // namespace

Result<std::vector<FaqEntry>> get_active_faq_entries(BotDbPool& pool) {
  return query_records<FaqEntry>(pool, kSelectActive, {}, kGetFaqEntriesFailed);
}

Result<std::int32_t> add_faq_entry(BotDbPool& pool, const std::vector<std::string>& triggers,
                                   const std::string& response_ar, const std::optional<std::string>& response_en) {
  return run_insert(pool, kInsert,
                    {sqlcipher::text(json_list_text(triggers)), sqlcipher::text(response_ar),
                     sqlcipher::optional_text(response_en)},
                    kAddFaqEntryFailed);
}

Result<void> update_faq_entry(BotDbPool& pool, std::int32_t id, const std::optional<std::vector<std::string>>& triggers,
                              const std::optional<std::string>& response_ar,
                              const std::optional<std::string>& response_en) {
  // An absent argument means "keep", so an existing `response_en` can be replaced but not set back
  // to NULL. New triggers replace the whole stored list.
  Assignments set;
  if (triggers) set.add("triggers", sqlcipher::text(json_list_text(*triggers)));
  if (response_ar) set.add("response_ar", sqlcipher::text(*response_ar));
  if (response_en) set.add("response_en", sqlcipher::text(*response_en));
  return update_row_by_id(pool, kTable, set, id, kUpdateFaqEntryFailed);
}

Result<void> delete_faq_entry(BotDbPool& pool, std::int32_t id) {
  return run_change(pool, kDelete, {sqlcipher::integer(id)}, kDeleteFaqEntryFailed);
}

Result<void> increment_faq_hit(BotDbPool& pool, std::int32_t id) {
  return run_change(pool, kCountHit, {sqlcipher::integer(id)}, kIncrementFaqHitFailed);
}

}  // namespace qbh::discord_bot
