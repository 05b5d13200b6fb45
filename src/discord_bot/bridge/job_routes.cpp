/*
 * Serves the job side of the bridge: it lists stored job actions, marks them done, and turns a job
 * change into Discord role calls. A job change reads the role mappings from the database, drops
 * the old job's roles and then grants the new ones, one call per role. Each call is also noted in
 * the state's own role changes, which the member update handler shares.
 */
#include "discord_bot/bridge/job_routes.hpp"

#include "core/log.hpp"
#include "discord_bot/bridge/bridge_queries.hpp"
#include "discord_bot/bridge/discord_calls.hpp"
#include "discord_bot/db/job_queries.hpp"
#include "discord_bot/discord_id.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qbh::discord_bot {

namespace {

using log::targets::kLocalServer;

constexpr const char* kPending = "pending";
constexpr const char* kCompleted = "completed";
constexpr const char* kFailed = "failed";

struct JobCall {
  const LocalServerState& state;
  discord::Snowflake guild;
  discord::Snowflake member;

  // Logs the failure of one role call; the caller goes on with the next role.
  void change(const std::string& role_text, RoleDirection direction) const {
    const char* failed = direction == RoleDirection::add ? kAddRoleFailed : kRemoveRoleFailed;
    const auto role = discord::Snowflake::parse(role_text);
    // A mapping with an unusable role id is logged and skipped before anything is recorded, so no
    // entry is left behind without a call.
    if (!role || role->value() == 0) {
      log::warn(kLocalServer, fmt::runtime(failed), role_text,
                fmt::format(kDiscordApiError, "the mapped role is not a Discord id"));
      return;
    }
    state.own_role_changes->record(member, *role, direction);
    const DiscordOutcome outcome = change_member_role(state.discord.get(), guild, member, *role, direction);
    // Stays empty only for a 2xx answer. A failed call and any other status, including the 401
    // given without a call, both fill it and lead to the entry being withdrawn.
    std::optional<std::string> reason;
    if (const auto* failure = std::get_if<std::string>(&outcome)) {
      reason = fmt::format(kDiscordApiError, *failure);
    } else if (const auto& answer = std::get<DiscordAnswer>(outcome); !answer.ok()) {
      reason = fmt::format(kDiscordApiReturned, answer.status);
    }
    if (!reason) return;
    // No member update will come for a change that did not happen.
    static_cast<void>(state.own_role_changes->take(member, *role, direction));
    log::warn(kLocalServer, fmt::runtime(failed), role_text, *reason);
  }
};

}  // namespace

Json handle_pending_jobs(const LocalServerState& state) {
  auto actions = get_pending_job_actions(*state.pool, kPending);
  if (!actions) {
    log::error(kLocalServer, kGetPendingJobsFailed, actions.error());
    return Json::array();
  }
  return to_json(*actions);
}

bool handle_complete_job(const LocalServerState& state, std::int32_t id, const std::optional<std::string>& error) {
  // The presence of an error decides, not its text: an empty string still marks the action as
  // failed.
  auto done = complete_pending_job_action(*state.pool, id, error ? kFailed : kCompleted, error);
  if (done) return true;
  log::error(kLocalServer, kCompletePendingJobFailed, id, done.error());
  return false;
}

void handle_job_changed(const LocalServerState& state, const JobChangedRequest& change) {
  // Without a token or a guild id there is nothing to change on Discord, so the report is dropped
  // without a log line. Ids that are set but malformed do get a warning below.
  if (state.bot_token->read().empty()) return;
  const std::string guild_text = state.guild_id->read();
  if (guild_text.empty()) return;
  const auto guild = parse_discord_id(guild_text);
  const auto member = bridge_user_id(change.discord_id);
  if (!guild || !member) {
    log::warn(kLocalServer, kJobChangeNotAUser);
    return;
  }
  const JobCall call{state, *guild, *member};

  // Removal goes by the old job alone, whatever the grade, while the grant goes by job and grade.
  // If the old job maps roles 1 and 2 and the new grade maps 2 and 3, role 1 is removed, then 2
  // and 3 are added; the add for 2 is sent although it was never taken away.
  auto removed = get_role_job_mappings_for_job(*state.pool, change.old_job);
  auto added = get_role_job_mappings_for_job_grade(*state.pool, change.new_job, change.new_grade);
  const auto added_back = [&](const RoleJobMapping& mapping) {
    return added && std::any_of(added->begin(), added->end(), [&](const RoleJobMapping& kept) {
             return kept.discord_role_id == mapping.discord_role_id;
           });
  };
  if (removed) {
    for (const auto& mapping : *removed) {
      // Taking away a role the new grade hands back would only make the member flicker (and the
      // gateway report two changes).
      if (!added_back(mapping)) call.change(mapping.discord_role_id, RoleDirection::remove);
    }
  }
  if (added) {
    for (const auto& mapping : *added) call.change(mapping.discord_role_id, RoleDirection::add);
  }
}

}  // namespace qbh::discord_bot
