/*
 * Rebuilds a guild from a template and brings the bot's stored configuration in line with it.
 * `apply_template_to_guild` runs the sequence: clean-up, clearing of stale references, roles, then
 * categories with their channels, and last the job mappings. Two maps carry data between the
 * steps: role ids by template reference, which permissions and job mappings look up, and channel
 * ids by purpose, which go into the bot's configuration. A refused item is passed over and the
 * rest continues, so callers judge the outcome by the counts and the log.
 */
#include "discord_bot/admin/guild_setup.hpp"

#include "core/log.hpp"
#include "discord/model.hpp"
#include "discord_bot/admin/bot_db_access.hpp"
#include "discord_bot/admin/running_bot_config.hpp"
#include "discord_bot/db/config_queries.hpp"
#include "discord_bot/db/job_queries.hpp"
#include "discord_bot/db/reference_queries.hpp"

#include <algorithm>

namespace qbh::discord_bot {

using log::targets::kDiscordBotCommands;

namespace {

using PurposeChannels = std::map<std::string, std::string>;

// Returns a reference to one of its arguments, so both must outlive the use of the result; the
// callers pass fields of the template.
const std::string& by_language(bool arabic, const std::string& ar, const std::string& en) { return arabic ? ar : en; }

// Text is the fallback for whatever is not matched exactly: "text", an unknown kind and "Voice"
// with a capital all become text channels.
int channel_type_of(const std::string& kind) {
  if (kind == "voice") return discord::channel_types::kVoice;
  if (kind == "announcement") return discord::channel_types::kAnnouncement;
  return discord::channel_types::kText;
}

// Only purposes found in the map set a field; the others stay without a value. A purpose that is
// not listed here reaches no field, so a new one needs its own line.
BotConfigUpdate purpose_update(const PurposeChannels& purposes) {
  BotConfigUpdate update;
  const auto take = [&](const char* purpose, std::optional<std::string>& field) {
    if (const auto found = purposes.find(purpose); found != purposes.end()) field = found->second;
  };
  take("statusChannelId", update.status_channel_id);
  take("quizChannelId", update.quiz_channel_id);
  take("faqChannelId", update.faq_channel_id);
  take("welcomeChannelId", update.welcome_channel_id);
  take("announcementChannelId", update.announcement_channel_id);
  take("logsChannelId", update.logs_channel_id);
  return update;
}

void store_purpose_channels(const BotAdminContext& context, const PurposeChannels& purposes) {
  auto pool = open_bot_db(context);
  if (!pool) {
    log::warn(kDiscordBotCommands, kLogStoreChannelsFailed, pool.error());
    return;
  }
  // Storing comes before the hand-over because the running bot is given the stored configuration.
  // If storing fails, the hand-over is left out, as there is nothing new to pass on.
  if (auto stored = update_bot_config(**pool, purpose_update(purposes)); !stored) {
    log::warn(kDiscordBotCommands, kLogStoreChannelsFailed, stored.error());
    return;
  }
  // A running bot would go on posting into the channels the clean-up deleted.
  if (auto handed = hand_stored_config_to_running_bot(context.state, **pool); !handed) {
    log::warn(kDiscordBotCommands, kLogStoreChannelsFailed, handed.error());
  }
}

// Creates the channels of one category and adds to the caller's `result` and `purposes`. Without a
// `parent`, as when the category itself was refused, the channels are still created, outside any
// category.
void create_category_channels(const discord::Rest& rest, discord::Snowflake guild,
                              const CustomTemplateCategory& category, std::optional<discord::Snowflake> parent,
                              bool arabic, GuildBuildResult& result, PurposeChannels& purposes) {
  for (const auto& channel : category.channels) {
    discord::CreateChannel body;
    body.name = by_language(arabic, channel.name_ar, channel.name_en);
    body.type = channel_type_of(channel.channel_type);
    body.parent_id = parent;
    body.topic = arabic ? channel.topic_ar : channel.topic_en;
    body.permission_overwrites = resolve_permission_overwrites(channel.permissions, guild, result.role_ids);
    auto created = rest.create_guild_channel(guild, body);
    // Whatever the reason for the refusal, an announcement channel gets one more attempt as text;
    // other types get none here.
    if (!created && body.type == discord::channel_types::kAnnouncement) {
      // Announcement channels need a community guild; a text channel serves the same purpose.
      body.type = discord::channel_types::kText;
      created = rest.create_guild_channel(guild, body);
    }
    if (!created) continue;
    ++result.channels_created;
    // A later channel with the same purpose replaces the earlier one. Two channels for
    // `statusChannelId` with ids 10 and 11 leave one entry, 11, while `channels_created` grows by
    // 2.
    if (channel.purpose) purposes[*channel.purpose] = created->id.str();
  }
}

}  // namespace

std::vector<discord::PermissionOverwrite> resolve_permission_overwrites(
    const std::vector<CustomTemplatePermission>& permissions, discord::Snowflake guild, const RoleIds& role_ids) {
  std::vector<discord::PermissionOverwrite> overwrites;
  for (const auto& permission : permissions) {
    std::optional<discord::Snowflake> target;
    // Tested before the map, so a template role whose own reference is "everyone" cannot take the
    // place of the guild-wide role.
    if (permission.role_ref == kEveryoneRef) {
      target = guild;
    } else if (const auto found = role_ids.find(permission.role_ref); found != role_ids.end()) {
      target = discord::Snowflake(found->second);
    }
    if (!target) continue;
    // Bits outside the mask are dropped from both sides. An `allow` with bits 10 and 47 set comes
    // out as 1024, because bit 47 is not in the mask.
    overwrites.push_back({*target, 0, permission.allow & kKnownPermissionBits, permission.deny & kKnownPermissionBits});
  }
  return overwrites;
}

Result<discord::Rest> template_build_rest(const std::string& token, const GuildSetupTimings& timings) {
  auto client = bot_rest_client(token, timings.build_rest);
  if (!client) return std::move(client).take_error();
  return discord::Rest(std::move(*client));
}

GuildBuildResult build_guild_from_template(const BotAdminContext& context, const discord::Rest& rest,
                                           discord::Snowflake guild, const CustomTemplateData& data, bool arabic,
                                           BotConfigWrite write) {
  GuildBuildResult result;
  // Roles have to come before categories and channels: permissions are resolved through
  // `role_ids`, and a role missing from it loses its overwrite.
  for (const auto& role : data.roles) {
    auto created = rest.create_guild_role(guild, discord::CreateRole{by_language(arabic, role.name_ar, role.name_en), role.color});
    if (!created) continue;
    ++result.roles_created;
    // If two template roles share a `ref_id`, both are created and counted, but the reference
    // leads to the later one.
    result.role_ids[role.ref_id] = created->id.value();
  }
  PurposeChannels purposes;
  for (const auto& category : data.categories) {
    discord::CreateChannel body;
    body.name = by_language(arabic, category.name_ar, category.name_en);
    body.type = discord::channel_types::kCategory;
    body.permission_overwrites = resolve_permission_overwrites(category.permissions, guild, result.role_ids);
    auto created = rest.create_guild_channel(guild, body);
    const std::optional<discord::Snowflake> parent = created ? std::optional(created->id) : std::nullopt;
    create_category_channels(rest, guild, category, parent, arabic, result, purposes);
  }
  if (!purposes.empty() && write == BotConfigWrite::store) store_purpose_channels(context, purposes);
  // Counts the purposes found, not the result of storing them: a failed store is only logged and
  // leaves this number as it is.
  result.channels_configured = purposes.size();
  return result;
}

std::uint32_t seed_template_job_mappings(const BotAdminContext& context, const RoleIds& role_ids,
                                         const CustomTemplateData& data) {
  auto pool = open_bot_db(context);
  if (!pool) return 0;
  std::uint32_t created = 0;
  // Walks the fixed seeds, not the template, so a role is mapped only if its reference is in that
  // table and it was created. With just `police` and `police_chief` created, the result is two
  // mappings to the job "police", at grades 0 and 4.
  for (const auto& seed : kJobSeeds) {
    const auto role = role_ids.find(seed.role_ref);
    if (role == role_ids.end()) continue;
    const auto named = std::find_if(data.roles.begin(), data.roles.end(),
                                    [&](const CustomTemplateRole& r) { return r.ref_id == seed.role_ref; });
    // The English name is stored even when the guild was built in Arabic, so it can differ from
    // the name shown in Discord.
    const std::optional<std::string> name = named != data.roles.end() ? std::optional(named->name_en) : std::nullopt;
    auto inserted = create_role_job_mapping(**pool, std::to_string(role->second), name, seed.job_name, seed.grade);
    if (!inserted) {
      log::warn(kDiscordBotCommands, kLogSeedMappingFailed, inserted.error());
      continue;
    }
    ++created;
  }
  return created;
}

void forget_deleted_references(const BotAdminContext& context, const GuildCleanupResult& cleanup) {
  if (cleanup.deleted_channel_ids.empty() && cleanup.deleted_role_ids.empty()) return;
  auto pool = open_bot_db(context);
  if (!pool) {
    log::warn(kDiscordBotCommands, kLogForgetFailed, pool.error());
    return;
  }
  // Not a recursion: this is the three-argument overload, which works on the database and returns
  // what it cleared.
  auto forgotten = forget_deleted_references(**pool, cleanup.deleted_channel_ids, cleanup.deleted_role_ids);
  if (!forgotten) {
    log::warn(kDiscordBotCommands, kLogForgetFailed, forgotten.error());
    return;
  }
  for (const auto& reference : *forgotten) {
    log::info(kDiscordBotCommands, kLogForgotReference, reference.place, reference.rows, reference.id);
  }
  // Nothing was cleared, so the stored row is unchanged and a running bot needs no new copy.
  if (forgotten->empty()) return;
  if (auto handed = hand_stored_config_to_running_bot(context.state, **pool); !handed) {
    log::warn(kDiscordBotCommands, kLogForgetFailed, handed.error());
  }
}

TemplateApplyCounts apply_template_to_guild(const BotAdminContext& context, const std::string& token,
                                            const discord::Rest& rest, discord::Snowflake guild,
                                            const CustomTemplateData& data, bool arabic, BotConfigWrite write) {
  const auto& timings = context.settings.guild_setup;
  TemplateApplyCounts counts;
  const auto cleanup = cleanup_guild(token, guild, timings);
  counts.deleted_channels = cleanup.deleted_channels;
  counts.deleted_roles = cleanup.deleted_roles;
  // Done before the build, which can spend a long time waiting out rate limits; a running bot
  // would otherwise keep the deleted ids for all that time.
  forget_deleted_references(context, cleanup);
  const auto built = build_guild_from_template(context, rest, guild, data, arabic, write);
  counts.channels_configured = built.channels_configured;
  counts.roles_created = built.roles_created;
  counts.channels_created = built.channels_created;
  if (write == BotConfigWrite::store) {
    // Needs the role ids from the build, so it cannot move ahead of it.
    counts.job_mappings_created = seed_template_job_mappings(context, built.role_ids, data);
    // Follows from `write` alone. A store or a mapping that failed shows in the log, and for
    // mappings in the count, but not here.
    counts.configuration_written = true;
  }
  delete_temp_channel(token, cleanup.temp_channel_id, timings);
  return counts;
}

}  // namespace qbh::discord_bot
