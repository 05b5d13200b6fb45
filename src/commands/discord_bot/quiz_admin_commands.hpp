#pragma once
#include "command_layer/command_table.hpp"

namespace qbh::discord_bot_commands {

// The interface's quiz commands (tasks): discord_bot_get_quiz_config, discord_bot_update_quiz_config,
// discord_bot_get_quiz_questions, discord_bot_add_question, discord_bot_delete_question,
// discord_bot_get_presets, discord_bot_load_preset.
void register_quiz_admin_commands(app::CommandTable& table);

}  // namespace qbh::discord_bot_commands
