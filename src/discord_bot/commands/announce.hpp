#pragma once
// /announce: one of four kinds of announcement, in game through txAdmin's broadcast and as an embed
// in the announcement channel. The caller reads "Announcement sent" only when a part went out and
// no part that was tried failed; otherwise an error naming each part with its outcome.
#include "discord/command_definition.hpp"
#include "discord/message_body.hpp"
#include "discord/message_limits.hpp"
#include "discord/model.hpp"
#include "discord_bot/commands/command_parts.hpp"
#include "discord_bot/services/palette.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qbh::discord_bot {

inline constexpr const char* kAnnounceCommandName = "announce";
inline constexpr const char* kAnnounceCommandDescription = "Send an announcement / إرسال إعلان";
inline constexpr const char* kAnnounceKindOption = "kind";
inline constexpr const char* kAnnounceKindDescription = "Announcement type / نوع الإعلان";
inline constexpr const char* kAnnounceMessageOption = "message";
inline constexpr const char* kAnnounceMessageDescription = "Message / الرسالة";

inline constexpr const char* kInGameAnnouncement = "[{}] {}";
inline constexpr const char* kAnnouncementTitle = "{} [{}] / [{}]";
inline constexpr const char* kAnnouncementFooter = "By: {}";
inline constexpr const char* kAnnouncementSent = "{} تم إرسال الإعلان / Announcement sent";
// What the error reply says of each part.
inline constexpr const char* kAnnouncePartsOutcome = "in-game: {}; Discord: {}";
inline constexpr const char* kPartSent = "sent";
inline constexpr const char* kNoAnnouncementChannel = "no announcement channel";
inline constexpr const char* kAnnouncementTooLong = "the message is longer than {} characters";
inline constexpr const char* kUnknownAnnounceKind = "unknown announcement kind";

// Members may post in the announcement channel as the bot and message every player, so the command
// is for those who manage the guild until the guild's settings say otherwise.
inline constexpr std::uint64_t kAnnounceDefaultPermissions = discord::permissions::kManageGuild;

// The embed carries the message as its description, so no longer message is sent anywhere.
inline constexpr std::size_t kAnnouncementMaxCharacters = discord::message_limits::kEmbedDescription;

enum class AnnounceKind { General, Warning, Emergency, Info };

struct AnnounceStyle {
  AnnounceKind kind;
  const char* choice_label;
  const char* title_en;
  const char* title_ar;
  const char* emoji;
  std::uint32_t colour;
};

// By choice value (the kind's position).
inline constexpr std::array<AnnounceStyle, 4> kAnnounceStyles{{
    {AnnounceKind::General, "📢 إعلان عام / General", "Announcement", "إعلان", "📢", palette::kInformation},
    {AnnounceKind::Warning, "⚠️ تحذير / Warning", "Warning", "تحذير", "⚠️", palette::kCaution},
    {AnnounceKind::Emergency, "🚨 طوارئ / Emergency", "Emergency", "طوارئ", "🚨", palette::kDanger},
    {AnnounceKind::Info, "ℹ️ معلومة / Info", "Info", "معلومة", "ℹ️", palette::kNotice},
}};

// The style of a choice value; none outside 0-3.
std::optional<AnnounceStyle> announce_style(std::int64_t choice);

std::string in_game_announcement(const AnnounceStyle& style, const std::string& message);
discord::Embed announcement_embed(const AnnounceStyle& style, const std::string& message, const std::string& author);

// One part of an announcement: not tried (not configured), sent, or failed; `text` says which.
struct AnnouncePart {
  bool tried = false;
  bool sent = false;
  std::string text;
};

// The confirmation, or the ephemeral error naming both parts.
discord::MessageBody announce_reply(const AnnounceStyle& style, const AnnouncePart& in_game, const AnnouncePart& discord);

discord::CommandDefinition announce_command();

}  // namespace qbh::discord_bot
