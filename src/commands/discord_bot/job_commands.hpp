#pragma once
#include "command_layer/command_table.hpp"

namespace qbh::discord_bot_commands {

// Role-to-job mappings, pending job actions and the game's jobs (tasks):
// discord_bot_get_role_job_mappings, discord_bot_create_role_job_mapping,
// discord_bot_delete_role_job_mapping, discord_bot_get_pending_job_actions,
// discord_bot_get_available_jobs.
void register_job_commands(app::CommandTable& table);

}  // namespace qbh::discord_bot_commands
