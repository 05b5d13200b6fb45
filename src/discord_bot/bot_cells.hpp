#pragma once
// The shared cells of a bot run: the configuration row (read by the bot's handlers, the status loop
// and the interface's status, rewritten by a configuration change) and the whitelist settings the
// bridge server reads.
#include "core/shared_cell.hpp"
#include "discord_bot/db/records.hpp"

#include <optional>
#include <string>

namespace qbh::discord_bot {

using BotConfigCell = SharedCell<BotConfig>;
using WhitelistModeCell = SharedCell<std::string>;
using WhitelistRoleCell = SharedCell<std::optional<std::string>>;
using TextCell = SharedCell<std::string>;

}  // namespace qbh::discord_bot
