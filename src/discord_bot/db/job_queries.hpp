#pragma once
// Discord roles linked to game jobs, and the job changes waiting for the game server.
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/db/records.hpp"
#include "sqlcipher/statement.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kCreateRoleJobMappingFailed = "Failed to create role job mapping: {}";
inline constexpr const char* kGetMappingsForRoleFailed = "Failed to get mappings for role: {}";
inline constexpr const char* kCreatePendingJobActionFailed = "Failed to create pending job action: {}";
inline constexpr const char* kGetPendingJobActionsFailed = "Failed to get pending job actions: {}";

// Fails with the table's constraint error when the role and job are linked already, whatever the grade.
Result<std::int32_t> create_role_job_mapping(BotDbPool& pool, const std::string& discord_role_id,
                                             const std::optional<std::string>& discord_role_name,
                                             const std::string& job_name, std::int32_t job_grade);

// In the database's order.
Result<std::vector<RoleJobMapping>> get_role_job_mappings_for_role(BotDbPool& pool, const std::string& discord_role_id);

// The remaining rows of a bound statement whose columns are those of `RoleJobMapping`, in row order:
// for the bridge server's own mapping queries. Failures are the statement's or the row's, unwrapped.
Result<std::vector<RoleJobMapping>> role_job_mappings_from_rows(sqlcipher::Statement& rows);

// `action` is "add" or "remove"; the row starts "pending". Answers the new row's id.
Result<std::int32_t> create_pending_job_action(BotDbPool& pool, const std::string& discord_id,
                                               const std::string& action, const std::string& job_name,
                                               std::int32_t job_grade);

// Oldest first; rows of the same second in the order they were made.
Result<std::vector<PendingJobAction>> get_pending_job_actions(BotDbPool& pool, const std::string& status);

}  // namespace qbh::discord_bot
