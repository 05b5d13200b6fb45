#pragma once
// A member's role changes become pending job actions for the game server: for each role gained or
// lost, one "add" or "remove" per job the role is mapped to. Failures are logged and skipped.
#include "discord/events.hpp"
#include "discord_bot/db/bot_db_pool.hpp"

#include <functional>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kCreatedJobAction = "Created pending job action #{}: {} {} for {}";
inline constexpr const char* kMappingsForRoleFailed = "Failed to get mappings for role {}: {}";
inline constexpr const char* kJobActionFailed = "Failed to create pending job action: {}";

struct RoleChanges {
  std::vector<discord::Snowflake> added;    // in the new record's order
  std::vector<discord::Snowflake> removed;  // in the previous record's order
};

RoleChanges role_changes(const discord::Member& before, const discord::Member& after);

// Role changes that make no action (the bridge server's own); empty: every change makes them.
using RoleChangeFilter = std::function<bool(discord::Snowflake member, discord::Snowflake role, bool added)>;

// The "add" actions of the gained roles, then the "remove" actions of the lost ones.
void queue_job_actions(BotDbPool& pool, const discord::GuildMemberUpdateEvent& updated,
                       const RoleChangeFilter& skip = {});

}  // namespace qbh::discord_bot
