#pragma once
// The bot database statements only the bridge runs: completing a pending job action and the
// role-to-job mappings of a job. Values are bound, never part of the statement.
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/db/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kCompletePendingJobActionFailed = "Failed to complete pending job action: {}";
inline constexpr const char* kGetMappingsForJobFailed = "Failed to get mappings for job: {}";
inline constexpr const char* kGetMappingsForJobGradeFailed = "Failed to get mappings for job grade: {}";

// Sets the status, the error message (NULL when none) and the completion time; an unknown id changes
// nothing and still succeeds.
Result<void> complete_pending_job_action(BotDbPool& pool, std::int32_t id, const std::string& status,
                                         const std::optional<std::string>& error_message);

// Every grade of the job, in the database's order.
Result<std::vector<RoleJobMapping>> get_role_job_mappings_for_job(BotDbPool& pool, const std::string& job_name);
Result<std::vector<RoleJobMapping>> get_role_job_mappings_for_job_grade(BotDbPool& pool, const std::string& job_name,
                                                                        std::int32_t job_grade);

}  // namespace qbh::discord_bot
