/*
 * Turns a moderation or whitelist action into an embed and posts it to the configured logs
 * channel. `log_moderation` is the full path: it looks up the channel, has the entry built and
 * sent, and writes a failure to the application log. The title and colour come from one table
 * indexed by the kind of action.
 */
#include "discord_bot/services/log_service.hpp"

#include "core/log.hpp"
#include "discord/message_limits.hpp"
#include "discord_bot/discord_id.hpp"
#include "discord_bot/services/palette.hpp"

#include <array>
#include <fmt/format.h>

namespace qbh::discord_bot {

namespace {

struct KindText {
  const char* arabic;
  const char* english;
  std::uint32_t colour;
};

// Indexed by ModerationLogKind, in its order.
constexpr std::array<KindText, 7> kKinds{{
    {"طرد لاعب", "Player Kicked", palette::kCaution},
    {"حظر لاعب", "Player Banned", palette::kDanger},
    {"تحذير لاعب", "Player Warned", palette::kCaution},
    {"إضافة للقائمة البيضاء", "Whitelist Added", palette::kSuccess},
    {"إزالة من القائمة البيضاء", "Whitelist Removed", palette::kDanger},
    {"قبول في القائمة البيضاء", "Whitelist Approved", palette::kSuccess},
    {"رفض من القائمة البيضاء", "Whitelist Denied", palette::kDanger},
}};

// The enum value is the row number, so Ban, the second kind, takes the second row. A new kind
// needs a row at the same place; `at` throws for a value past the table instead of reading beyond
// it.
const KindText& kind_text(ModerationLogKind kind) { return kKinds.at(static_cast<std::size_t>(kind)); }

}  // namespace

std::string moderation_log_title(ModerationLogKind kind) {
  const KindText& text = kind_text(kind);
  return fmt::format("{} / {}", text.arabic, text.english);
}

std::uint32_t moderation_log_colour(ModerationLogKind kind) { return kind_text(kind).colour; }

// An absent target or details leaves its field out altogether, while a given but empty text is
// still added.
discord::Embed build_moderation_log(ModerationLogKind kind, std::string_view moderator,
                                    const std::optional<std::string>& target,
                                    const std::optional<std::string>& details) {
  discord::Embed embed;
  embed.with_title(moderation_log_title(kind)).with_color(moderation_log_colour(kind));
  embed.with_field(kLogFieldBy, std::string(moderator), true);
  if (target) embed.with_field(kLogFieldTarget, *target, true);
  if (details) embed.with_field(kLogFieldDetails, *details, false);
  embed.with_current_timestamp();
  // Runs last so that the limits are applied to the finished embed, with all its fields.
  return discord::fit_embed(std::move(embed));
}

Result<void> send_moderation_log(ModerationLogKind kind, discord::Snowflake logs_channel, const discord::Rest& rest,
                                 std::string_view moderator, const std::optional<std::string>& target,
                                 const std::optional<std::string>& details) {
  auto posted =
      rest.create_message(logs_channel, discord::MessageBody::embed(build_moderation_log(kind, moderator, target, details)));
  // Passes the failure on to the caller with the peer's error text inside; nothing is logged or
  // retried here.
  if (!posted) return make_error(kSendLogFailed, posted.error());
  return {};
}

std::optional<discord::Snowflake> logs_channel(const BotConfigCell& config) {
  return config.with([](const BotConfig& current) { return parse_discord_id(current.logs_channel_id); });
}

void log_moderation(const BotConfigCell& config, const discord::Rest& rest, ModerationLogKind kind,
                    std::string_view moderator, const std::optional<std::string>& target,
                    const std::optional<std::string>& details) {
  const auto channel = logs_channel(config);
  // Without a logs channel the entry is dropped silently, as logging is optional.
  if (!channel) return;
  if (auto sent = send_moderation_log(kind, *channel, rest, moderator, target, details); !sent) {
    // The error text goes in as an argument, so braces inside it are not read as format fields.
    log::warn(log::targets::kDiscordBot, "{}", sent.error());
  }
}

}  // namespace qbh::discord_bot
