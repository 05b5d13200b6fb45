/*
 * Keeps a short queue of role changes, appended by the bridge and used up when a matching one is
 * asked for. A mutex guards the queue, and old entries are dropped on each record and take.
 */
#include "discord_bot/bridge/own_role_changes.hpp"

#include <algorithm>

namespace qbh::discord_bot {

// Call with the mutex held. An entry exactly as old as the window is kept.
void OwnRoleChanges::drop_expired(Clock::time_point now) {
  while (!changes_.empty() && now - changes_.front().at > window_) changes_.pop_front();
}

void OwnRoleChanges::record(discord::Snowflake member, discord::Snowflake role, RoleDirection direction) {
  const auto now = Clock::now();
  const std::lock_guard lock(mutex_);
  drop_expired(now);
  changes_.push_back(Change{member, role, direction, now});
}

bool OwnRoleChanges::take(discord::Snowflake member, discord::Snowflake role, RoleDirection direction) {
  const std::lock_guard lock(mutex_);
  drop_expired(Clock::now());
  // The search runs from the front, so of two equal entries the older is used first.
  const auto found = std::find_if(changes_.begin(), changes_.end(), [&](const Change& change) {
    return change.member == member && change.role == role && change.direction == direction;
  });
  if (found == changes_.end()) return false;
  changes_.erase(found);
  return true;
}

std::size_t OwnRoleChanges::size() const {
  const std::lock_guard lock(mutex_);
  // Expired entries not yet dropped are counted too.
  return changes_.size();
}

}  // namespace qbh::discord_bot
