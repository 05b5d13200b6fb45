/*
 * Keeps two tables: which job a Discord role stands for, and the job changes waiting to be carried
 * out. The functions that take a pool pass fixed SQL and bound values to the shared query helpers.
 * role_job_mappings_from_rows instead reads from a statement its caller has already prepared, so
 * it neither borrows a connection nor adds an error text of its own.
 */
#include "discord_bot/db/job_queries.hpp"

#include "discord_bot/db/query_support.hpp"

namespace qbh::discord_bot {

namespace {
constexpr std::string_view kInsertMapping =
    "INSERT INTO quillbarrow_role_job_mappings (discord_role_id, discord_role_name, job_name, job_grade) "
    "VALUES (?, ?, ?, ?)";
// A role may match several mappings, and without ORDER BY their order is not fixed.
constexpr std::string_view kSelectMappingsForRole =
    "SELECT id, discord_role_id, discord_role_name, job_name, job_grade, created_at FROM "
    "quillbarrow_role_job_mappings WHERE discord_role_id = ?";
// Status, error message and both times are left out, so a new row starts with the table's defaults
// for them.
constexpr std::string_view kInsertPendingAction =
    "INSERT INTO quillbarrow_pending_job_actions (discord_id, action, job_name, job_grade) VALUES (?, ?, ?, ?)";
// Oldest first; the id settles the order of actions that share the same `created_at`.
constexpr std::string_view kSelectPendingActions =
    "SELECT id, discord_id, action, job_name, job_grade, status, error_message, created_at, completed_at FROM "
    "quillbarrow_pending_job_actions WHERE status = ? ORDER BY created_at ASC, id ASC";
}  // namespace

Result<std::int32_t> create_role_job_mapping(BotDbPool& pool, const std::string& discord_role_id,
                                             const std::optional<std::string>& discord_role_name,
                                             const std::string& job_name, std::int32_t job_grade) {
  return run_insert(pool, kInsertMapping,
                    {sqlcipher::text(discord_role_id), sqlcipher::optional_text(discord_role_name),
                     sqlcipher::text(job_name), sqlcipher::integer(job_grade)},
                    kCreateRoleJobMappingFailed);
}

Result<std::vector<RoleJobMapping>> get_role_job_mappings_for_role(BotDbPool& pool,
                                                                   const std::string& discord_role_id) {
  return query_records<RoleJobMapping>(pool, kSelectMappingsForRole, {sqlcipher::text(discord_role_id)},
                                       kGetMappingsForRoleFailed);
}

Result<std::vector<RoleJobMapping>> role_job_mappings_from_rows(sqlcipher::Statement& rows) {
  std::vector<RoleJobMapping> mappings;
  for (;;) {
    // Each step has three outcomes: an error, false when the rows are used up, or true with a row
    // ready. The record must be read before the next step moves on. Any error discards the
    // mappings gathered so far, while a result without rows gives an empty list.
    auto row = rows.step();
    if (!row) return std::move(row).take_error();
    if (!*row) return mappings;
    auto mapping = read_record<RoleJobMapping>(rows);
    if (!mapping) return std::move(mapping).take_error();
    mappings.push_back(std::move(*mapping));
  }
}

Result<std::int32_t> create_pending_job_action(BotDbPool& pool, const std::string& discord_id,
                                               const std::string& action, const std::string& job_name,
                                               std::int32_t job_grade) {
  return run_insert(pool, kInsertPendingAction,
                    {sqlcipher::text(discord_id), sqlcipher::text(action), sqlcipher::text(job_name),
                     sqlcipher::integer(job_grade)},
                    kCreatePendingJobActionFailed);
}

// The status is compared as an exact text, so an unknown one gives an empty list, not an error.
Result<std::vector<PendingJobAction>> get_pending_job_actions(BotDbPool& pool, const std::string& status) {
  return query_records<PendingJobAction>(pool, kSelectPendingActions, {sqlcipher::text(status)},
                                         kGetPendingJobActionsFailed);
}

}  // namespace qbh::discord_bot
