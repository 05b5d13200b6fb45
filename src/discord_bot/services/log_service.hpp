#pragma once
// The moderation log: one embed per moderation or whitelist action, posted to the guild's logs
// channel after the action's own reply.
#include "core/result.hpp"
#include "discord/message_body.hpp"
#include "discord/rest_api.hpp"
#include "discord/snowflake.hpp"
#include "discord_bot/bot_cells.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::discord_bot {

enum class ModerationLogKind { Kick, Ban, Warn, WhitelistAdded, WhitelistRemoved, WhitelistApproved, WhitelistDenied };

inline constexpr const char* kSendLogFailed = "Failed to send log: {}";
inline constexpr const char* kLogFieldBy = "By / بواسطة";
inline constexpr const char* kLogFieldTarget = "Target / الهدف";
inline constexpr const char* kLogFieldDetails = "Details / التفاصيل";

// "طرد لاعب / Player Kicked"
std::string moderation_log_title(ModerationLogKind kind);
std::uint32_t moderation_log_colour(ModerationLogKind kind);

// The entry: title, colour, By (inline), Target (inline) and Details when given, the current time;
// member and peer texts clipped to Discord's limits.
discord::Embed build_moderation_log(ModerationLogKind kind, std::string_view moderator,
                                    const std::optional<std::string>& target,
                                    const std::optional<std::string>& details);

Result<void> send_moderation_log(ModerationLogKind kind, discord::Snowflake logs_channel, const discord::Rest& rest,
                                 std::string_view moderator, const std::optional<std::string>& target,
                                 const std::optional<std::string>& details);

// The configured logs channel; none when `logs_channel_id` is unset, not an id, or 0. The id is
// copied out, so no configuration lock is held while the entry is posted.
std::optional<discord::Snowflake> logs_channel(const BotConfigCell& config);

// Posts the entry when a logs channel is configured. A failed post only goes to the application log:
// the action and its reply stand.
void log_moderation(const BotConfigCell& config, const discord::Rest& rest, ModerationLogKind kind,
                    std::string_view moderator, const std::optional<std::string>& target,
                    const std::optional<std::string>& details);

}  // namespace qbh::discord_bot
