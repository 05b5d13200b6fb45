#pragma once
// Job synchronisation with the game: the pending job actions it fetches and completes, and the job
// changes it reports, which become Discord role changes.
#include "core/json.hpp"
#include "discord_bot/bridge/local_server_state.hpp"
#include "discord_bot/discord_api_texts.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qbh::discord_bot {

inline constexpr const char* kGetPendingJobsFailed = "Failed to get pending jobs: {}";
inline constexpr const char* kCompletePendingJobFailed = "Failed to complete pending job {}: {}";
inline constexpr const char* kRemoveRoleFailed = "Failed to remove Discord role {}: {}";
inline constexpr const char* kAddRoleFailed = "Failed to add Discord role {}: {}";
inline constexpr const char* kJobChangeNotAUser = "Job change skipped: discord_id is not a Discord user id";

struct JobChangedRequest {
  std::string discord_id;
  std::string old_job;
  std::string new_job;
  std::int32_t new_grade = 0;
};

// The pending actions, oldest first; a database failure is logged and answers none.
Json handle_pending_jobs(const LocalServerState& state);
// False when the database refused (logged).
bool handle_complete_job(const LocalServerState& state, std::int32_t id, const std::optional<std::string>& error);
// Removes the roles mapped to the old job, then adds those of the new job and grade; a role the
// new grade maps is not removed first. Each failed call is logged and the others go on.
void handle_job_changed(const LocalServerState& state, const JobChangedRequest& change);

}  // namespace qbh::discord_bot
