#pragma once
// /kick, /ban and /warn: a moderator acts on a player of the game server through the bot's shared
// txAdmin client. Every answer is seen by the moderator alone; what txAdmin accepted goes to the
// moderation log.
#include "discord/command_definition.hpp"

namespace qbh::discord_bot {

inline constexpr const char* kNoReasonProvided = "No reason provided";

inline constexpr const char* kKickFailedReply = "❌ فشل الطرد / Kick failed: {}";
inline constexpr const char* kBanFailedReply = "❌ فشل الحظر / Ban failed: {}";
inline constexpr const char* kWarnFailedReply = "❌ فشل التحذير / Warn failed: {}";

inline constexpr const char* kKickedTitle = "👢 تم الطرد / Player Kicked";
inline constexpr const char* kBannedTitle = "🔨 تم الحظر / Player Banned";
inline constexpr const char* kWarnedTitle = "⚠️ تحذير / Player Warned";

inline constexpr const char* kReasonDescription = "**{}**\nالسبب / Reason: {}";
inline constexpr const char* kBanDescription = "**{}**\nالمدة / Duration: {}\nالسبب / Reason: {}";
// The log's details of a ban: duration, reason.
inline constexpr const char* kBanLogDetails = "{} — {}";

// Registered with KICK_MEMBERS, BAN_MEMBERS and MODERATE_MEMBERS as their default member
// permissions: without them every member of the guild could act on the game server until an
// administrator set the command permissions. The guild's settings can still change them.
discord::CommandDefinition kick_command();
discord::CommandDefinition ban_command();
discord::CommandDefinition warn_command();

}  // namespace qbh::discord_bot
