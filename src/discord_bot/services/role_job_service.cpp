/*
 * Compares a member's roles before and after an update and stores one pending action for each job
 * mapping of each changed role. queue_job_actions gets both lists from role_changes and hands them
 * to queue_for_roles, which asks the filter, looks up the mappings and creates the actions. Roles
 * and mappings are handled one by one, so a failure does not stop the rest.
 */
#include "discord_bot/services/role_job_service.hpp"

#include "core/log.hpp"
#include "discord_bot/db/job_queries.hpp"

#include <algorithm>

namespace qbh::discord_bot {

namespace {

using log::targets::kDiscordBot;

// Set difference that keeps the order of `from`; the second search drops repeats, so {1, 2, 1}
// against {2} gives {1} and a role is not queued twice.
std::vector<discord::Snowflake> missing_from(const std::vector<discord::Snowflake>& from,
                                             const std::vector<discord::Snowflake>& in) {
  std::vector<discord::Snowflake> out;
  for (const auto role : from) {
    if (std::find(in.begin(), in.end(), role) == in.end() && std::find(out.begin(), out.end(), role) == out.end()) {
      out.push_back(role);
    }
  }
  return out;
}

void queue_for_roles(BotDbPool& pool, discord::Snowflake user, const std::vector<discord::Snowflake>& roles,
                     bool added, const RoleChangeFilter& skip) {
  const std::string member = user.str();
  const char* action = added ? "add" : "remove";
  for (const auto role : roles) {
    // Asked before the lookup, so a filtered role costs no query; an empty filter is not called.
    if (skip && skip(user, role, added)) continue;
    auto mappings = get_role_job_mappings_for_role(pool, role.str());
    if (!mappings) {
      log::error(kDiscordBot, kMappingsForRoleFailed, role.str(), mappings.error());
      continue;
    }
    for (const auto& mapping : *mappings) {
      auto created = create_pending_job_action(pool, member, action, mapping.job_name, mapping.job_grade);
      if (created) {
        log::info(kDiscordBot, kCreatedJobAction, *created, action, mapping.job_name, member);
      } else {
        log::error(kDiscordBot, kJobActionFailed, created.error());
      }
    }
  }
}

}  // namespace

RoleChanges role_changes(const discord::Member& before, const discord::Member& after) {
  // The same difference taken both ways: roles {1, 2} becoming {2, 3} give 3 added and 1 removed.
  return RoleChanges{missing_from(after.roles, before.roles), missing_from(before.roles, after.roles)};
}

void queue_job_actions(BotDbPool& pool, const discord::GuildMemberUpdateEvent& updated, const RoleChangeFilter& skip) {
  // Without the earlier record there is nothing to compare with, so the update is ignored rather
  // than counting every role as gained.
  if (!updated.old_member || !updated.member.user) return;
  const RoleChanges changes = role_changes(*updated.old_member, updated.member);
  if (changes.added.empty() && changes.removed.empty()) return;
  const discord::Snowflake member = updated.member.user->id;
  queue_for_roles(pool, member, changes.added, true, skip);
  queue_for_roles(pool, member, changes.removed, false, skip);
}

}  // namespace qbh::discord_bot
