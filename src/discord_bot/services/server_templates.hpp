#pragma once
// The three built-in guild layouts for role-play communities. The table is constant data compiled
// into the program (nothing to parse at start); every list is in creation and display order, and
// lookups hand out references into it that stay valid for the whole run.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qbh::discord_bot {

// What an overwrite's `role_ref` names when it means the guild's @everyone role.
inline constexpr std::string_view kEveryoneRoleRef = "everyone";

// The `channel_type` values the table uses.
inline constexpr std::string_view kTextChannel = "text";
inline constexpr std::string_view kVoiceChannel = "voice";
inline constexpr std::string_view kAnnouncementChannel = "announcement";

// A channel's purpose names the bot configuration field that receives the created channel's id.
inline constexpr std::string_view kStatusChannelPurpose = "statusChannelId";
inline constexpr std::string_view kAnnouncementChannelPurpose = "announcementChannelId";
inline constexpr std::string_view kWelcomeChannelPurpose = "welcomeChannelId";
inline constexpr std::string_view kQuizChannelPurpose = "quizChannelId";
inline constexpr std::string_view kFaqChannelPurpose = "faqChannelId";
inline constexpr std::string_view kLogsChannelPurpose = "logsChannelId";
inline constexpr std::string_view kChannelPurposes[] = {kStatusChannelPurpose, kAnnouncementChannelPurpose,
                                                        kWelcomeChannelPurpose, kQuizChannelPurpose,
                                                        kFaqChannelPurpose,   kLogsChannelPurpose};

struct TemplatePermission {
  std::string_view role_ref;  // kEveryoneRoleRef or a `ref_id` of the same template
  std::uint64_t allow = 0;
  std::uint64_t deny = 0;
};

struct TemplateChannel {
  std::string_view name_ar;
  std::string_view name_en;
  std::string_view channel_type;
  std::optional<std::string_view> purpose;
  std::optional<std::string_view> topic_ar;
  std::optional<std::string_view> topic_en;
  std::span<const TemplatePermission> permissions;
};

struct TemplateCategory {
  std::string_view name_ar;
  std::string_view name_en;
  std::span<const TemplateChannel> channels;
  std::span<const TemplatePermission> permissions;
};

struct TemplateRole {
  std::string_view ref_id;  // unique within its template; overwrites and job seeding name roles by it
  std::string_view name_ar;
  std::string_view name_en;
  std::uint32_t color = 0;  // 0xRRGGBB
};

struct ServerTemplate {
  std::string_view id;
  std::string_view name_ar;
  std::string_view name_en;
  std::string_view description_ar;
  std::string_view description_en;
  std::span<const TemplateRole> roles;
  std::span<const TemplateCategory> categories;
};

// rp-basic, rp-advanced, rp-minimal, in that order.
std::span<const ServerTemplate> server_templates();

// The template whose id is exactly `id` (byte for byte: no case folding, no trimming, no prefix).
const ServerTemplate* find_server_template(std::string_view id);

// The summary counts of the listings; categories themselves are not counted as channels.
std::size_t role_count(const ServerTemplate& server_template);
std::size_t category_count(const ServerTemplate& server_template);
std::size_t channel_count(const ServerTemplate& server_template);

// One application of a template takes every text in one language: all Arabic or all English.
enum class TemplateLanguage { arabic, english };

template <typename Record>
std::string_view template_name(const Record& record, TemplateLanguage language) {
  return language == TemplateLanguage::arabic ? record.name_ar : record.name_en;
}
std::optional<std::string_view> template_topic(const TemplateChannel& channel, TemplateLanguage language);

// Discord's channel type for a `channel_type`: "announcement" 5, "voice" 2, anything else a text
// channel 0 (only data sent by the interface can hold another value). Categories are type 4.
int discord_channel_type(std::string_view channel_type);

}  // namespace qbh::discord_bot
