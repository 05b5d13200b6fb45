#pragma once
#include "command_layer/command_table.hpp"

namespace qbh::discord_bot_commands {

// The interface's whitelist and FAQ commands (tasks): discord_bot_get_whitelist,
// discord_bot_add_whitelist_entry, discord_bot_update_whitelist_entry,
// discord_bot_delete_whitelist_entry, discord_bot_get_faq_entries, discord_bot_add_faq_entry,
// discord_bot_update_faq_entry, discord_bot_delete_faq_entry.
void register_whitelist_faq_commands(app::CommandTable& table);

}  // namespace qbh::discord_bot_commands
