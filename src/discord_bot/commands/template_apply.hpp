#pragma once
// Adds a built-in template's roles, then each category with its channels, to a guild: names in one
// language, role colours, channel types; nothing else (no topics, overwrites or configuration).
// One request at a time; what Discord refuses is skipped and not counted.
#include "discord/rest_api.hpp"
#include "discord/snowflake.hpp"
#include "discord_bot/services/server_templates.hpp"

#include <chrono>
#include <cstddef>

namespace qbh::discord_bot {

struct TemplateApplyLimits {
  // The interaction's token, and with it the final edit, lives 15 minutes, and each Discord call may
  // wait out rate limits up to the layer's call deadline: creation stops at this bound so that the
  // member still gets the counts.
  std::chrono::milliseconds whole_apply = std::chrono::minutes(12);
};

struct TemplateApplyCounts {
  std::size_t roles_created = 0;
  std::size_t channels_created = 0;  // categories not counted
  bool stopped_at_bound = false;
};

// No request is started at or after `deadline`.
TemplateApplyCounts apply_server_template(const discord::Rest& rest, discord::Snowflake guild,
                                          const ServerTemplate& server_template, TemplateLanguage language,
                                          std::chrono::steady_clock::time_point deadline);

}  // namespace qbh::discord_bot
