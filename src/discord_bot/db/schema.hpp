#pragma once
// The bot database's nine tables and two indexes: the one definition of its schema. There is no
// version and no upgrade step; tables that exist already are left as they are.
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"

#include <array>
#include <string_view>

namespace qbh::discord_bot {

inline constexpr const char* kCreateTableFailed = "Failed to create table: {}";

// In the order they are run.
extern const std::array<std::string_view, 11> kBotSchemaStatements;

// Runs the statements one at a time; the first failure ends it and the ones before it stay done.
Result<void> create_bot_tables(BotDbPool& pool);

}  // namespace qbh::discord_bot
