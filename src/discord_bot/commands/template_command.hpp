#pragma once
// /template: list the built-in guild layouts, preview one, and add one's roles, categories and
// channels to the bot's guild. `apply` needs Manage Roles and Manage Channels; the other two are open.
#include "discord/command_definition.hpp"
#include "discord/message_body.hpp"
#include "discord_bot/commands/template_apply.hpp"
#include "discord_bot/services/server_templates.hpp"

namespace qbh::discord_bot {

inline constexpr const char* kTemplateNotFound = "❌ القالب غير موجود / Template not found";

discord::CommandDefinition template_command(TemplateApplyLimits limits = {});

// The answers, as the sub-commands send them.
discord::Embed template_list_embed();
discord::Embed template_preview_embed(const ServerTemplate& server_template);
discord::Embed template_applied_embed(const TemplateApplyCounts& counts);

}  // namespace qbh::discord_bot
