#pragma once
// The interface's server template commands: the built-in templates listed and shown as data, and a
// guild laid out from a built-in template or from one the interface composes. The two applies
// check their arguments before anything in Discord is touched and then always answer the counts;
// one application runs at a time in the whole application.
#include "core/json.hpp"
#include "core/record_fields.hpp"
#include "core/result.hpp"
#include "discord_bot/admin/bot_admin_context.hpp"
#include "discord_bot/admin/guild_setup.hpp"
#include "discord_bot/services/server_templates.hpp"
#include "discord_bot/templates/custom_template.hpp"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kTemplateNotFound = "Template '{}' not found";
inline constexpr const char* kTemplateApplyBusy = "A template is already being applied";

struct TemplateSummary {
  std::string id;
  std::string name_ar;
  std::string name_en;
  std::string description_ar;
  std::string description_en;
  std::uint64_t role_count = 0;
  std::uint64_t category_count = 0;
  std::uint64_t channel_count = 0;  // categories not counted

  static auto fields() {
    using R = TemplateSummary;
    return std::tuple{field("id", &R::id),
                      field("name_ar", &R::name_ar),
                      field("name_en", &R::name_en),
                      field("description_ar", &R::description_ar),
                      field("description_en", &R::description_en),
                      field("role_count", &R::role_count),
                      field("category_count", &R::category_count),
                      field("channel_count", &R::channel_count)};
  }
};

// The apply commands' reply.
using TemplateApplyResult = TemplateApplyCounts;

TemplateSummary template_summary(const ServerTemplate& server_template);

// Every role, category, channel and overwrite in order; absent optional fields stay absent.
CustomTemplateData copy_template(const ServerTemplate& server_template);

// Arabic only for "ar" and "arabic", byte for byte.
bool is_arabic_language(const std::string& language);

Json discord_bot_get_templates();
Result<Json> discord_bot_get_template_detail(const std::string& template_id);
Result<Json> discord_bot_apply_template(const BotAdminContext& context, const std::string& template_id,
                                        const std::string& language, const std::string& guild_id);
Result<Json> discord_bot_apply_custom_template(const BotAdminContext& context, const CustomTemplateData& data,
                                               const std::string& language, const std::string& guild_id);

}  // namespace qbh::discord_bot
