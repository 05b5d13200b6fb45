#pragma once
// The role changes the bridge made on Discord itself. Discord reports each one back as a member
// update, which would otherwise become a pending job action that the game replays (a promotion
// coming back as a removal): the member update handler asks here first and skips what it finds.
#include "discord/snowflake.hpp"

#include <chrono>
#include <deque>
#include <mutex>

namespace qbh::discord_bot {

enum class RoleDirection { add, remove };

class OwnRoleChanges {
 public:
  using Clock = std::chrono::steady_clock;

  explicit OwnRoleChanges(std::chrono::milliseconds window) : window_(window) {}
  OwnRoleChanges(const OwnRoleChanges&) = delete;
  OwnRoleChanges& operator=(const OwnRoleChanges&) = delete;

  // Before the call, so a gateway event that overtakes the call's reply is still matched.
  void record(discord::Snowflake member, discord::Snowflake role, RoleDirection direction);
  // True once per change recorded within the window; the entry is used up. Also drops the entry of a
  // call that failed, so no later change by someone else is mistaken for it.
  bool take(discord::Snowflake member, discord::Snowflake role, RoleDirection direction);
  std::size_t size() const;

 private:
  struct Change {
    discord::Snowflake member;
    discord::Snowflake role;
    RoleDirection direction;
    Clock::time_point at;
  };
  void drop_expired(Clock::time_point now);

  const std::chrono::milliseconds window_;
  mutable std::mutex mutex_;
  std::deque<Change> changes_;
};

}  // namespace qbh::discord_bot
