#pragma once
// Laying a guild out from a template: the guild emptied, the template's roles, categories and
// channels created, the channels the bot itself uses stored in its configuration (and handed to a
// running bot), and role-to-job mappings seeded for the game roles created. No step fails: what
// Discord or the database refuses is skipped, and the counts tell what was done.
#include "core/record_fields.hpp"
#include "discord/message_body.hpp"
#include "discord/rest_api.hpp"
#include "discord/snowflake.hpp"
#include "discord_bot/admin/bot_admin_context.hpp"
#include "discord_bot/admin/guild_cleanup.hpp"
#include "discord_bot/templates/custom_template.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kLogStoreChannelsFailed = "Failed to store template channels in bot config: {}";
inline constexpr const char* kLogSeedMappingFailed = "Failed to seed role job mapping: {}";
inline constexpr const char* kLogForgotReference = "Cleared {} ({} rows): it named deleted item {}";
inline constexpr const char* kLogForgetFailed = "Failed to clear references to deleted items: {}";

inline constexpr const char* kEveryoneRef = "everyone";
// The permission bits Discord knows: 0 to 46 and 48 to 50.
inline constexpr std::uint64_t kKnownPermissionBits = 0x77FFFFFFFFFFFULL;

struct JobSeed {
  const char* role_ref;
  const char* job_name;
  std::int32_t grade;
};

inline constexpr std::array<JobSeed, 9> kJobSeeds{{
    {"police", "police", 0},
    {"police_chief", "police", 4},
    {"ems", "ambulance", 0},
    {"paramedic", "ambulance", 0},
    {"ems_chief", "ambulance", 4},
    {"mechanic", "mechanic", 0},
    {"mechanic_lead", "mechanic", 3},
    {"judge", "judge", 0},
    {"lawyer", "lawyer", 0},
}};

using RoleIds = std::map<std::string, std::uint64_t>;

struct GuildBuildResult {
  std::uint64_t channels_configured = 0;  // distinct purposes among the created channels
  std::uint32_t roles_created = 0;
  std::uint32_t channels_created = 0;  // categories not counted
  RoleIds role_ids;                    // by `ref_id`
};

// Whether an application may write the bot's configuration (purpose channels, role-to-job
// mappings): only for the guild the bot is configured for, or the running bot would point at
// another guild's channels and roles.
enum class BotConfigWrite { store, skip };

// What one application of a template did, and the interface's reply with it (keys as listed).
struct TemplateApplyCounts {
  std::uint32_t roles_created = 0;
  std::uint32_t channels_created = 0;
  std::uint32_t deleted_roles = 0;
  std::uint32_t deleted_channels = 0;
  std::uint64_t channels_configured = 0;
  std::uint32_t job_mappings_created = 0;
  // False when the guild was not the configured one: no purpose channel and no mapping was stored.
  bool configuration_written = false;

  static auto fields() {
    using R = TemplateApplyCounts;
    return std::tuple{field("rolesCreated", &R::roles_created),
                      field("channelsCreated", &R::channels_created),
                      field("deletedRoles", &R::deleted_roles),
                      field("deletedChannels", &R::deleted_channels),
                      field("channelsConfigured", &R::channels_configured),
                      field("jobMappingsCreated", &R::job_mappings_created),
                      field("configurationWritten", &R::configuration_written)};
  }
};

// "everyone" is the guild's own id; a reference to a role that was not created is dropped.
std::vector<discord::PermissionOverwrite> resolve_permission_overwrites(
    const std::vector<CustomTemplatePermission>& permissions, discord::Snowflake guild, const RoleIds& role_ids);

// The build's client: the layer's rate limiter with limits long enough to wait out a bucket.
Result<discord::Rest> template_build_rest(const std::string& token, const GuildSetupTimings& timings);

// The purposes are counted either way; they are stored only with `BotConfigWrite::store`.
GuildBuildResult build_guild_from_template(const BotAdminContext& context, const discord::Rest& rest,
                                           discord::Snowflake guild, const CustomTemplateData& data, bool arabic,
                                           BotConfigWrite write);

std::uint32_t seed_template_job_mappings(const BotAdminContext& context, const RoleIds& role_ids,
                                         const CustomTemplateData& data);

// After a clean-up: every stored reference to a role or channel it deleted is cleared, each logged.
// The running bot gets the row as it then stands.
void forget_deleted_references(const BotAdminContext& context, const GuildCleanupResult& cleanup);

// The whole application, each step awaited before the next: clean-up, references to what it
// deleted let go, build, seed (only with `BotConfigWrite::store`), temporary channel removed.
// `token` is the bot token in clear; `rest` the build's client (`template_build_rest`), made by the
// caller before anything in Discord is touched.
TemplateApplyCounts apply_template_to_guild(const BotAdminContext& context, const std::string& token,
                                            const discord::Rest& rest, discord::Snowflake guild,
                                            const CustomTemplateData& data, bool arabic, BotConfigWrite write);

}  // namespace qbh::discord_bot
