#pragma once
// A stored configuration handed to the running bot: the whitelist mode and role the bridge server
// reads, then the configuration its handlers read. One slot is held at a time, and the write side of
// its cell only for the swap, so readers wait for nothing longer.
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/db/records.hpp"
#include "discord_bot/discord_bot_state.hpp"

namespace qbh::discord_bot {

inline constexpr const char* kWhitelistModeDisabled = "disabled";

// The swap alone. The caller holds `state.lifecycle` and has seen `running` set.
void hand_config_to_running_bot(DiscordBotState& state, const BotConfig& config);

// Under the start/stop lock: when a bot runs, the row as stored now is handed to it, so a change
// stored while a start was between its configuration read and `running` still reaches that bot.
// Fails with `get_bot_config`'s text; no row hands nothing over.
Result<void> hand_stored_config_to_running_bot(DiscordBotState& state, BotDbPool& pool);

// The bridge's whitelist switched off: mode "disabled", no role. For a configuration that is gone,
// so a bridge still serving checks no player against emptied tables.
void switch_off_bridge_whitelist(DiscordBotState& state);

}  // namespace qbh::discord_bot
