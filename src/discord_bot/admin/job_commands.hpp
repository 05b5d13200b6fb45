#pragma once
// The interface's jobs page: Discord roles linked to game jobs (list, link, unlink), the job changes
// waiting for the game server, and the jobs the game server offers, asked from the bridge resource
// inside FXServer on 127.0.0.1.
#include "core/json.hpp"
#include "core/record_fields.hpp"
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kGetRoleJobMappingsFailed = "Failed to get role job mappings: {}";
inline constexpr const char* kDeleteRoleJobMappingFailed = "Failed to delete role job mapping: {}";
inline constexpr const char* kFivemNotReachable = "FiveM server not reachable: {}";
inline constexpr const char* kFivemBridgeStatus = "FiveM bridge returned status {}";
inline constexpr const char* kParseJobsFailed = "Failed to parse jobs response: {}";
inline constexpr const char* kDefaultJobActionStatus = "pending";
inline constexpr const char* kBridgeJobsPath = "/discord-bridge/jobs";

struct JobGrade {
  std::int32_t grade = 0;
  std::string label;

  static auto fields() {
    using R = JobGrade;
    return std::tuple{field("grade", &R::grade), field("label", &R::label)};
  }
  // An object, or an array of the values in key order.
  static Result<JobGrade> from_json(const Json& value);
};

struct AvailableJob {
  std::string name;
  std::string label;
  std::vector<JobGrade> grades;

  static auto fields() {
    using R = AvailableJob;
    return std::tuple{field("name", &R::name), field("label", &R::label), field("grades", &R::grades)};
  }
  static Result<AvailableJob> from_json(const Json& value);
};

struct AvailableJobsLimits {
  // The whole exchange with the bridge resource, connection included.
  std::chrono::milliseconds request_timeout{5000};
  // A job list is a few kilobytes; a larger answer is cut off before it is parsed.
  std::size_t max_reply_bytes = std::size_t{1} << 20U;
};

// The bridge's reply, wholly or not at all: a repeated key anywhere, a missing or mistyped field, a
// grade outside 32 bits each refuse it.
Result<std::vector<AvailableJob>> parse_available_jobs(std::string_view body);

// Newest first; mappings made within one second newest id first.
Result<Json> discord_bot_get_role_job_mappings(BotDbPool& pool);
// Grade 0 and no role name when absent; the pair of role and job is unique whatever the grade.
Result<std::int32_t> discord_bot_create_role_job_mapping(BotDbPool& pool, const std::string& discord_role_id,
                                                         const std::optional<std::string>& discord_role_name,
                                                         const std::string& job_name,
                                                         std::optional<std::int32_t> job_grade);
// No such row is no error.
Result<void> discord_bot_delete_role_job_mapping(BotDbPool& pool, std::int32_t id);
// Oldest first, of exactly that status ("pending" when none is given).
Result<Json> discord_bot_get_pending_job_actions(BotDbPool& pool, const std::optional<std::string>& status);

// The port is FXServer's configured one when none is given. No redirect is followed, so the request
// stays on 127.0.0.1.
Result<Json> discord_bot_get_available_jobs(std::optional<std::uint16_t> fivem_port,
                                            const AvailableJobsLimits& limits = {});

}  // namespace qbh::discord_bot
