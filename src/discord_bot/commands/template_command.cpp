/*
 * Defines the /template group and its three subcommands: list and preview build an embed from the
 * built-in templates, and apply creates one in the guild. The bodies look a template up by the id
 * the member typed and stop with a not-found reply when there is none. Apply defers its reply,
 * runs apply_server_template against a deadline and then sends the counts. The embed builders need
 * no command context and work from the template data or the counts alone.
 */
#include "discord_bot/commands/template_command.hpp"

#include "discord/arguments.hpp"
#include "discord/framework.hpp"
#include "discord/model.hpp"
#include "discord_bot/bot_data.hpp"
#include "discord_bot/services/palette.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace qbh::discord_bot {

namespace {

constexpr const char* kGroupDescription = "Server template management / إدارة قوالب السيرفر";
constexpr const char* kListDescription = "List available templates / عرض القوالب المتاحة";
constexpr const char* kPreviewDescription = "Preview a template / معاينة القالب";
constexpr const char* kApplyDescription = "Apply a template to the Discord server / تطبيق القالب على السيرفر";
constexpr const char* kTemplateIdOption = "template_id";
constexpr const char* kPreviewTemplateIdDescription = "Template ID (rp-basic, rp-advanced, rp-minimal)";
constexpr const char* kApplyTemplateIdDescription = "Template ID";
constexpr const char* kLanguageOption = "language";
constexpr const char* kLanguageDescription = "Language / اللغة";
constexpr const char* kArabicChoice = "العربية / Arabic";
constexpr const char* kEnglishChoice = "English";
// These values are sent as the choices of the language option and come back in the interaction, so
// template_command and template_apply must use the same ones.
constexpr std::int64_t kArabicIndex = 0;
constexpr std::int64_t kEnglishIndex = 1;

constexpr const char* kListTitle = "📦 قوالب السيرفر / Server Templates";
// Eight placeholders, filled by position in template_list_embed. The patterns here go through
// fmt::runtime, so one that does not fit its arguments throws when the command runs and is not
// caught at compile time.
constexpr const char* kListBlock =
    "**{}** / **{}** (`{}`)\n{} / {}\n📋 {} roles | 📂 {} categories | 💬 {} channels\n\n";
constexpr const char* kPreviewTitle = "📦 {} / {}";
constexpr const char* kRolesField = "الأدوار / Roles";
constexpr const char* kChannelsField = "القنوات / Channels";
constexpr const char* kRoleLine = "• {} / {}\n";
constexpr const char* kCategoryLine = "**{}. {} / {}**\n";
constexpr const char* kChannelLine = "  {} {} / {}\n";
constexpr const char* kMoreChannelsLine = "  ... +{}\n";
constexpr const char* kMoreCategoriesLine = "\n... +{} categories";
constexpr const char* kAppliedTitle = "✅ تم تطبيق القالب / Template Applied";
constexpr const char* kAppliedDescription = "📋 {} roles created\n💬 {} channels created";

// Discord takes at most 1024 characters in an embed field, so raising these two limits lengthens a
// field with a hard bound. As they stand, the preview shows at most 15 channel lines.
constexpr std::size_t kPreviewCategories = 5;
constexpr std::size_t kPreviewChannels = 3;

std::string_view channel_icon(std::string_view channel_type) {
  if (channel_type == kAnnouncementChannel) return "📢";
  if (channel_type == kVoiceChannel) return "🔊";
  // The fallback for each type other than the two above.
  return "💬";
}

Result<void> not_found(discord::CommandContext& ctx) {
  return ctx.reply().send(discord::MessageBody::text(kTemplateNotFound).ephemeral());
}

Result<void> template_list(discord::CommandContext& ctx) {
  return ctx.reply().send(discord::MessageBody::embed(template_list_embed()).ephemeral());
}

Result<void> template_preview(discord::CommandContext& ctx) {
  // The lookup returns a pointer, null for an id that no template has; it must be checked before
  // use.
  const auto* found = find_server_template(ctx.args().string(kTemplateIdOption).value_or(""));
  if (found == nullptr) return not_found(ctx);
  return ctx.reply().send(discord::MessageBody::embed(template_preview_embed(*found)).ephemeral());
}

Result<void> template_apply(discord::CommandContext& ctx, const TemplateApplyLimits& limits) {
  // Taken before the lookup and the deferral, so the time they need counts towards the limit as
  // well.
  const auto started = std::chrono::steady_clock::now();
  const auto* found = find_server_template(ctx.args().string(kTemplateIdOption).value_or(""));
  if (found == nullptr) return not_found(ctx);
  const auto language =
      ctx.args().integer(kLanguageOption) == kArabicIndex ? TemplateLanguage::arabic : TemplateLanguage::english;
  // Discord waits about three seconds for a first answer, and the creations can take minutes. If
  // the deferral fails, nothing is created in the guild.
  if (auto deferred = ctx.reply().defer(true); !deferred) return deferred;

  // Always the configured guild: the framework only lets interactions of that guild reach here.
  const auto counts = apply_server_template(*ctx.discord().rest, ctx.data<BotData>().guild_id, *found, language,
                                            started + limits.whole_apply);
  return ctx.reply().send(discord::MessageBody::embed(template_applied_embed(counts)));
}

discord::Parameter template_id_parameter(const char* description) {
  discord::Parameter parameter;
  parameter.type = discord::OptionType::string;
  parameter.name = kTemplateIdOption;
  parameter.description = description;
  parameter.required = true;
  return parameter;
}

// Fills in what the three subcommands share; parameters, permissions and the deferral are set by
// template_command where they are needed.
discord::CommandDefinition subcommand(const char* name, const char* description, discord::CommandBody body) {
  discord::CommandDefinition command;
  command.name = name;
  command.description = description;
  command.body = std::move(body);
  return command;
}

}  // namespace

discord::Embed template_list_embed() {
  std::string text;
  for (const auto& t : server_templates()) {
    text += fmt::format(fmt::runtime(kListBlock), t.name_ar, t.name_en, t.id, t.description_ar, t.description_en,
                        role_count(t), category_count(t), channel_count(t));
  }
  discord::Embed embed;
  embed.with_title(kListTitle).with_description(std::move(text)).with_color(palette::kRanking);
  return embed;
}

discord::Embed template_preview_embed(const ServerTemplate& server_template) {
  std::string roles;
  for (const auto& role : server_template.roles) roles += fmt::format(fmt::runtime(kRoleLine), role.name_ar, role.name_en);

  std::string channels;
  const auto categories = server_template.categories;
  // The min keeps the index inside the list when a template has fewer than five categories.
  for (std::size_t position = 0; position < std::min(categories.size(), kPreviewCategories); ++position) {
    const auto& category = categories[position];
    channels += fmt::format(fmt::runtime(kCategoryLine), position, category.name_ar, category.name_en);
    const auto shown = std::min(category.channels.size(), kPreviewChannels);
    for (std::size_t i = 0; i < shown; ++i) {
      const auto& channel = category.channels[i];
      channels += fmt::format(fmt::runtime(kChannelLine), channel_icon(channel.channel_type), channel.name_ar,
                              channel.name_en);
    }
    // A category with 8 channels shows 3 and then "+5"; one with exactly 3 gets no such line.
    if (category.channels.size() > shown) {
      channels += fmt::format(fmt::runtime(kMoreChannelsLine), category.channels.size() - shown);
    }
  }
  // With 7 categories, 5 are shown and the last line says "+2".
  if (categories.size() > kPreviewCategories) {
    channels += fmt::format(fmt::runtime(kMoreCategoriesLine), categories.size() - kPreviewCategories);
  }

  discord::Embed embed;
  embed.with_title(fmt::format(fmt::runtime(kPreviewTitle), server_template.name_ar, server_template.name_en))
      .with_field(kRolesField, std::move(roles))
      .with_field(kChannelsField, std::move(channels))
      .with_color(palette::kRanking);
  return embed;
}

// Reports what Discord accepted and not what the template holds: 10 roles with 2 refused read as 8
// created.
discord::Embed template_applied_embed(const TemplateApplyCounts& counts) {
  discord::Embed embed;
  embed.with_title(kAppliedTitle)
      .with_description(fmt::format(fmt::runtime(kAppliedDescription), counts.roles_created, counts.channels_created))
      .with_color(palette::kSuccess);
  return embed;
}

discord::CommandDefinition template_command(TemplateApplyLimits limits) {
  discord::CommandDefinition list = subcommand("list", kListDescription, template_list);

  discord::CommandDefinition preview = subcommand("preview", kPreviewDescription, template_preview);
  preview.parameters = {template_id_parameter(kPreviewTemplateIdDescription)};

  // `limits` is captured by value, because the body runs long after this function has returned.
  discord::CommandDefinition apply = subcommand(
      "apply", kApplyDescription, [limits](discord::CommandContext& ctx) { return template_apply(ctx, limits); });
  discord::Parameter language;
  language.type = discord::OptionType::integer;
  language.name = kLanguageOption;
  language.description = kLanguageDescription;
  language.required = true;
  // A fixed choice list makes Discord offer just these two entries, shown by label and sent by
  // number.
  language.choices = {{kArabicChoice, kArabicIndex}, {kEnglishChoice, kEnglishIndex}};
  apply.parameters = {template_id_parameter(kApplyTemplateIdDescription), std::move(language)};
  // Up to 80 roles and channels in the guild at each call: only members who could make them by hand.
  apply.required_permissions = discord::permissions::kManageRoles | discord::permissions::kManageChannels;
  // Matches the `defer(true)` in template_apply, so the answer stays with the member who asked
  // whichever of the two defers it.
  apply.defer_ephemeral = true;

  discord::CommandDefinition group;
  group.name = "template";
  group.description = kGroupDescription;
  // Moved in last, after preview and apply have their parameters; the locals must not be used
  // after this.
  group.subcommands = {std::move(list), std::move(preview), std::move(apply)};
  return group;
}

}  // namespace qbh::discord_bot
