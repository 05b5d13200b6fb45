#pragma once
// Whether a guild is still fresh: no channels beyond the three a new guild starts with, and no
// roles but @everyone and managed ones.
#include "core/json.hpp"
#include "core/result.hpp"
#include "discord_bot/admin/bot_admin_context.hpp"

#include <cstdint>
#include <string>

namespace qbh::discord_bot {

inline constexpr const char* kParseChannelsFailed = "Failed to parse channels: {}";
inline constexpr const char* kParseRolesFailed = "Failed to parse roles: {}";
inline constexpr std::uint64_t kFreshGuildChannels = 3;

struct GuildSetupStatus {
  bool is_fresh = false;
  std::uint64_t custom_channel_count = 0;
  std::uint64_t custom_role_count = 0;
  Json to_json() const;
};

// The counts from the guild's channel and role lists as Discord sent them.
GuildSetupStatus guild_setup_status_of(const Json& channels, const Json& roles);

// `guild_id` as the interface sends it: anything but a Discord id is "Invalid guild ID", before any
// request.
Result<Json> discord_bot_get_guild_setup_status(const BotAdminContext& context, const std::string& guild_id);

}  // namespace qbh::discord_bot
