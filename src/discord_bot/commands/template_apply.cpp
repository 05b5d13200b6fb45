/*
 * Creates a template's roles, then its categories with their channels, and returns how many roles
 * and channels Discord accepted. The deadline is checked before each request, and once it has
 * passed the counts so far are returned. What was created stays, and the guild is not searched for
 * equal names, so a second run adds everything again.
 */
#include "discord_bot/commands/template_apply.hpp"

#include "discord/model.hpp"

#include <optional>
#include <string>

namespace qbh::discord_bot {

TemplateApplyCounts apply_server_template(const discord::Rest& rest, discord::Snowflake guild,
                                          const ServerTemplate& server_template, TemplateLanguage language,
                                          std::chrono::steady_clock::time_point deadline) {
  TemplateApplyCounts counts;
  // Asked before each request; on false the caller has to return, as the counts are then marked as
  // stopped. A request begun just before the deadline still runs to its end.
  const auto time_left = [&] {
    if (std::chrono::steady_clock::now() < deadline) return true;
    counts.stopped_at_bound = true;
    return false;
  };

  for (const auto& role : server_template.roles) {
    if (!time_left()) return counts;
    discord::CreateRole request{std::string(template_name(role, language)), role.color};
    if (rest.create_guild_role(guild, request)) ++counts.roles_created;
  }

  for (const auto& category : server_template.categories) {
    if (!time_left()) return counts;
    discord::CreateChannel category_request;
    category_request.name = std::string(template_name(category, language));
    category_request.type = discord::channel_types::kCategory;
    // A refused category still gets its channels, at the top level.
    std::optional<discord::Snowflake> parent;
    // `parent` is new for each category, so a refusal cannot put channels under the previous one.
    if (auto created = rest.create_guild_channel(guild, category_request)) parent = created->id;

    for (const auto& channel : category.channels) {
      if (!time_left()) return counts;
      discord::CreateChannel request;
      request.name = std::string(template_name(channel, language));
      request.type = discord_channel_type(channel.channel_type);
      request.parent_id = parent;
      if (rest.create_guild_channel(guild, request)) ++counts.channels_created;
    }
  }
  return counts;
}

}  // namespace qbh::discord_bot
