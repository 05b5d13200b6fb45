#pragma once
#include "command_layer/command_table.hpp"

namespace qbh::discord_bot_commands {

// The interface's server template commands (tasks): discord_bot_get_templates,
// discord_bot_get_template_detail, discord_bot_apply_template, discord_bot_apply_custom_template.
void register_template_commands(app::CommandTable& table);

}  // namespace qbh::discord_bot_commands
