/*
 * Lists the built-in server templates and applies one, or a custom one, to a Discord guild. A
 * built-in template is first copied into `CustomTemplateData`, so both kinds share `apply_checked`
 * and the same JSON form. Both apply commands take the `template_apply` lock and load the bot
 * token before anything else. `apply_checked` then reads the guild id, builds the REST client,
 * decides whether the configuration may be written, and answers with the counts.
 */
#include "discord_bot/admin/template_commands.hpp"

#include "discord_bot/admin/bot_db_access.hpp"
#include "discord_bot/admin/bot_token.hpp"
#include "discord_bot/admin/guild_data_commands.hpp"
#include "discord_bot/admin/lifecycle.hpp"
#include "discord_bot/db/config_queries.hpp"
#include "discord_bot/discord_id.hpp"

#include <mutex>
#include <span>

namespace qbh::discord_bot {

namespace {

// Keeps an absent text absent rather than turning it into an empty string.
std::optional<std::string> owned(const std::optional<std::string_view>& text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The built-in templates hold string views; the copy owns its text and so does not depend on them.
std::vector<CustomTemplatePermission> copy_permissions(std::span<const TemplatePermission> permissions) {
  std::vector<CustomTemplatePermission> copied;
  copied.reserve(permissions.size());
  for (const auto& permission : permissions) {
    copied.push_back({std::string(permission.role_ref), permission.allow, permission.deny});
  }
  return copied;
}

CustomTemplateChannel copy_channel(const TemplateChannel& channel) {
  return {std::string(channel.name_ar), std::string(channel.name_en), std::string(channel.channel_type),
          owned(channel.purpose),       owned(channel.topic_ar),      owned(channel.topic_en),
          copy_permissions(channel.permissions)};
}

// Only the configured guild's ids may go into the configuration; a row that cannot be read names
// no guild.
BotConfigWrite config_write_for(const BotAdminContext& context, discord::Snowflake guild) {
  // Each failure on the way means `skip`, not an error: the template is still applied, only the
  // configuration is left alone. The ids are compared as parsed numbers, and a stored id that does
  // not parse matches no guild.
  auto pool = open_bot_db(context);
  if (!pool) return BotConfigWrite::skip;
  auto config = get_bot_config(**pool);
  if (!config || !*config) return BotConfigWrite::skip;
  const auto configured = parse_discord_id((*config)->guild_id);
  return configured && *configured == guild ? BotConfigWrite::store : BotConfigWrite::skip;
}

// From the language on, for both commands; the caller holds the one-at-a-time lock.
Result<Json> apply_checked(const BotAdminContext& context, const std::string& token, const std::string& language,
                           const std::string& guild_id, const CustomTemplateData& data) {
  // Any language that `is_arabic_language` does not accept just gives false; no language is
  // refused.
  const bool arabic = is_arabic_language(language);
  auto guild = read_guild_id(guild_id);
  if (!guild) return std::move(guild).take_error();
  auto rest = template_build_rest(token, context.settings.guild_setup);
  if (!rest) return make_error(kCreateClientFailed, rest.error());
  // Decided before the template is applied and passed along, so the applying step gets a ready
  // answer.
  const auto write = config_write_for(context, *guild);
  const auto counts = apply_template_to_guild(context, token, *rest, *guild, data, arabic, write);
  return encode_record(counts);
}

}  // namespace

TemplateSummary template_summary(const ServerTemplate& server_template) {
  return {std::string(server_template.id),
          std::string(server_template.name_ar),
          std::string(server_template.name_en),
          std::string(server_template.description_ar),
          std::string(server_template.description_en),
          role_count(server_template),
          category_count(server_template),
          channel_count(server_template)};
}

// Copies roles, categories and channels in the template's order. Role references are kept as text
// in both roles and permissions, so a permission still names its role by the same `ref_id` after
// the copy.
CustomTemplateData copy_template(const ServerTemplate& server_template) {
  CustomTemplateData data;
  data.roles.reserve(server_template.roles.size());
  for (const auto& role : server_template.roles) {
    data.roles.push_back({std::string(role.ref_id), std::string(role.name_ar), std::string(role.name_en), role.color});
  }
  data.categories.reserve(server_template.categories.size());
  for (const auto& category : server_template.categories) {
    CustomTemplateCategory copied{std::string(category.name_ar), std::string(category.name_en), {},
                                  copy_permissions(category.permissions)};
    copied.channels.reserve(category.channels.size());
    for (const auto& channel : category.channels) copied.channels.push_back(copy_channel(channel));
    // The category is moved only once its channels are filled in.
    data.categories.push_back(std::move(copied));
  }
  return data;
}

// An exact match: "ar" and "arabic" count, while "AR" or "ar-SA" do not.
bool is_arabic_language(const std::string& language) { return language == "ar" || language == "arabic"; }

Json discord_bot_get_templates() {
  // Starts as an array, so a list without entries is still an array.
  Json list = Json::array();
  for (const auto& server_template : server_templates()) list.push_back(encode_record(template_summary(server_template)));
  return list;
}

Result<Json> discord_bot_get_template_detail(const std::string& template_id) {
  const auto* found = find_server_template(template_id);
  if (found == nullptr) return make_error(kTemplateNotFound, template_id);
  return custom_template_json(copy_template(*found));
}

Result<Json> discord_bot_apply_template(const BotAdminContext& context, const std::string& template_id,
                                        const std::string& language, const std::string& guild_id) {
  // A second call does not wait but is told at once that an apply is going on. The lock lives
  // until the function returns, so it covers the whole build.
  const std::unique_lock held(context.state.template_apply, std::try_to_lock);
  if (!held.owns_lock()) return make_error(kTemplateApplyBusy);
  // The token comes before the template lookup, so with both missing the caller hears about the
  // token.
  auto token = load_bot_token(context);
  if (!token) return std::move(token).take_error();
  const auto* found = find_server_template(template_id);
  if (found == nullptr) return make_error(kTemplateNotFound, template_id);
  return apply_checked(context, *token, language, guild_id, copy_template(*found));
}

Result<Json> discord_bot_apply_custom_template(const BotAdminContext& context, const CustomTemplateData& data,
                                               const std::string& language, const std::string& guild_id) {
  // The same lock as for built-in templates, so a custom apply and a built-in one also exclude
  // each other.
  const std::unique_lock held(context.state.template_apply, std::try_to_lock);
  if (!held.owns_lock()) return make_error(kTemplateApplyBusy);
  auto token = load_bot_token(context);
  if (!token) return std::move(token).take_error();
  return apply_checked(context, *token, language, guild_id, data);
}

}  // namespace qbh::discord_bot
