/*
 * Runs the bridge's own statements on the bot database: one update that closes a pending job
 * action and two lookups of role mappings. The functions bind their values in the order of the
 * question marks and give the shared query helpers the failure text that belongs to the statement.
 */
#include "discord_bot/bridge/bridge_queries.hpp"

#include "discord_bot/db/query_support.hpp"

namespace qbh::discord_bot {

namespace {
// The completion time is written whatever status is given, in UTC as SQLite's datetime('now')
// gives it. An absent error message replaces an earlier one with NULL.
constexpr std::string_view kCompleteAction =
    "UPDATE quillbarrow_pending_job_actions SET status = ?, error_message = ?, completed_at = datetime('now') "
    "WHERE id = ?";
constexpr std::string_view kSelectMappingsForJob =
    "SELECT id, discord_role_id, discord_role_name, job_name, job_grade, created_at FROM "
    "quillbarrow_role_job_mappings WHERE job_name = ?";
// Keeps the column list of the statement above, since both fill a RoleJobMapping.
constexpr std::string_view kSelectMappingsForJobGrade =
    "SELECT id, discord_role_id, discord_role_name, job_name, job_grade, created_at FROM "
    "quillbarrow_role_job_mappings WHERE job_name = ? AND job_grade = ?";
}  // namespace

Result<void> complete_pending_job_action(BotDbPool& pool, std::int32_t id, const std::string& status,
                                         const std::optional<std::string>& error_message) {
  // The id is bound last because its question mark stands in the WHERE clause.
  return run_change(pool, kCompleteAction,
                    {sqlcipher::text(status), sqlcipher::optional_text(error_message), sqlcipher::integer(id)},
                    kCompletePendingJobActionFailed);
}

Result<std::vector<RoleJobMapping>> get_role_job_mappings_for_job(BotDbPool& pool, const std::string& job_name) {
  return query_records<RoleJobMapping>(pool, kSelectMappingsForJob, {sqlcipher::text(job_name)},
                                       kGetMappingsForJobFailed);
}

Result<std::vector<RoleJobMapping>> get_role_job_mappings_for_job_grade(BotDbPool& pool, const std::string& job_name,
                                                                        std::int32_t job_grade) {
  return query_records<RoleJobMapping>(pool, kSelectMappingsForJobGrade,
                                       {sqlcipher::text(job_name), sqlcipher::integer(job_grade)},
                                       kGetMappingsForJobGradeFailed);
}

}  // namespace qbh::discord_bot
