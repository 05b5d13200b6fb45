#pragma once
// framework_kick_player: a player kicked through txAdmin with the bot's stored txAdmin access.
#include "command_layer/command_table.hpp"
#include "core/result.hpp"
#include "discord_bot/services/txadmin.hpp"

#include <cstdint>
#include <string>

namespace qbh::framework {

inline constexpr const char* kKicked = "Kicked player {} (reason: {})";
inline constexpr const char* kKickFailed = "Failed to kick player {}: {}";

// txAdmin's refusal as the error; a failure to reach or read it unchanged, without a log line.
Result<void> kick_player(discord_bot::TxAdminClient& client, std::uint32_t server_id, const std::string& reason);

void register_kick_command(app::CommandTable& table);

}  // namespace qbh::framework
