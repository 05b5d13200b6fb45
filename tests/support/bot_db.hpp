#pragma once
// Real bot databases for tests: a keyed file with the schema, short waits, raw SQL for fixtures and
// the rows of a query as JSON.
#include "core/json.hpp"
#include "discord_bot/db/bot_db_pool.hpp"

#include <filesystem>
#include <string>

namespace qbh::testing {

// Waits a test can afford: 2 s for the pool's connection, 300 ms for another connection's lock.
discord_bot::BotDbSettings quick_bot_db_settings();

// The key of a machine whose id is `machine_id`.
std::string bot_db_key_for(const std::string& machine_id = "test-machine-id");

// Connects (creating the file) and creates the tables; a failure fails the test.
discord_bot::BotDb open_test_bot_db(const std::filesystem::path& file, const std::string& key = bot_db_key_for(),
                                    const discord_bot::BotDbSettings& settings = quick_bot_db_settings());

// Runs statements without values; a failure fails the test.
void run_sql(discord_bot::BotDbPool& pool, const std::string& sql);

// Every row of `sql` as an object of column name to value: integers and texts as they are, NULL as
// null, "<real>", "<blob>", and "<not utf-8>" for text that is not UTF-8.
Json query_rows(discord_bot::BotDbPool& pool, const std::string& sql);

// Empties every bot table and restarts their row ids.
void clear_bot_tables(discord_bot::BotDbPool& pool);

}  // namespace qbh::testing
