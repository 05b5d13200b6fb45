#pragma once
// May a joining player enter: the whitelist decision under the configured mode. The answer is always
// given; Discord or the database failing lets the player in (fail open) and logs why.
#include "core/json.hpp"
#include "discord_bot/bridge/local_server_state.hpp"

#include <string>

namespace qbh::discord_bot {

inline constexpr const char* kGuildMemberCheckFailed = "Guild member check failed: {}";
inline constexpr const char* kGuildRolesCheckFailed = "Guild roles check failed: {}";
inline constexpr const char* kWhitelistDbCheckFailed = "Whitelist DB check failed: {}";
inline constexpr const char* kDiscordRequestFailed = "Discord API request failed: {}";
inline constexpr const char* kMemberDataUnreadable = "Failed to parse member data: {}";

struct WhitelistCheckResponse {
  bool allowed = false;
  std::string reason;
  std::string message_en;
  std::string message_ar;

  // {"allowed", "reason", "messageEn", "messageAr"}, in that order.
  Json to_json() const;
};

// `discord_id` as the game sent it.
WhitelistCheckResponse handle_whitelist_check(const LocalServerState& state, const std::string& discord_id);

}  // namespace qbh::discord_bot
