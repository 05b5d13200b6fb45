// The bot start's refusals, each leaving the state as it was and Discord untouched, and the stored
// values it accepts: guild ids, plain and sealed tokens, the active flag. Through the interface's
// commands as well: status before a start and after a stop.
#include "core/record_fields.hpp"
#include "discord_bot/admin/lifecycle.hpp"
#include "discord_bot/admin/secret_key.hpp"
#include "discord_bot/bot_events.hpp"
#include "discord_bot/crypto.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/bot_runtime.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::BotHarness;
using testing::FakeDiscord;
using testing::StoredBotConfig;

// The limit given to each wait for the connected status.
constexpr auto kPatience = 10s;

// Changes only the guild id and keeps the defaults for the rest, so a refusal can be traced to
// that one value.
StoredBotConfig with_guild(std::string guild) {
  StoredBotConfig config;
  config.guild_id = std::move(guild);
  return config;
}

// The flag is passed as SQL text rather than as a bool, so a test can store 0, NULL or, with an
// empty text, leave the column to its default.
StoredBotConfig with_active(std::string sql) {
  StoredBotConfig config;
  config.is_active_sql = std::move(sql);
  return config;
}

// Stores the text exactly as given. Besides clear tokens, this lets a test plant a value that was
// already sealed under a key of its own choosing.
StoredBotConfig plain_token(std::string token) {
  StoredBotConfig config;
  config.token = std::move(token);
  config.seal_token = false;
  return config;
}

// Each row breaks one thing, starts the bot, and then checks the answer, the log, the state, the
// fake Discord and the events. Every row gets a new fake and harness, so nothing carries over from
// the one before.
TEST(DiscordBotStart, RefusalsLeaveTheStateAsItWasAndDiscordUntouched) {
  struct Row {
    std::string name;
    // Gets the context as well as the harness, because some refusals come from the data folder in
    // the context and others from the database, the key file or the state.
    std::function<void(BotHarness&, BotAdminContext&)> prepare;
    std::string error;  // the start of the answer
  };
  const Row rows[] = {
      {"already running", [](BotHarness& bot, BotAdminContext&) { bot.state().running = true; }, kAlreadyRunning},
      {"no data folder",
       [](BotHarness&, BotAdminContext& context) { context.data_dir = make_error("no home folder"); },
       "Failed to get app data dir: no home folder"},
      {"data folder name not UTF-8",
       [](BotHarness& bot, BotAdminContext& context) { context.data_dir = bot.data_dir() / "\xff\xfe"; },
       "Invalid database path"},
      {"not a database",
       [](BotHarness& bot, BotAdminContext&) {
         // The file is written directly here, so its folder has to be made first.
         std::filesystem::create_directories(bot.data_dir());
         // 4096 bytes of "x" lack the header that SQLite expects at the start of a database file.
         testing::write_text(bot.db_file(), std::string(4096, 'x'));
       },
       "Failed to connect to bot database: file is not a database"},
      // The called function's own text, whichever step it is.
      {"tables cannot be made",
       [](BotHarness& bot, BotAdminContext&) {
         // SQLite refuses to build an index on a view, so putting a view under the table's name
         // makes the creation of the tables fail partway.
         bot.sql("DROP TABLE quillbarrow_pending_job_actions; CREATE VIEW quillbarrow_pending_job_actions AS SELECT "
                 "'pending' AS status, '1' AS discord_id;");
       },
       "Failed to create table: views may not be indexed"},
      {"configuration unreadable",
       [](BotHarness& bot, BotAdminContext&) {
         // The table exists but holds only an id, so the query for the configuration fails on a
         // column instead of finding no row.
         bot.sql("DROP TABLE quillbarrow_bot_config; CREATE TABLE quillbarrow_bot_config (id INTEGER PRIMARY KEY);");
       },
       "Failed to get bot config: no such column"},
      {"no configuration", [](BotHarness& bot, BotAdminContext&) { bot.sql("SELECT 1;"); },
       "No bot configuration found. Set up the bot first."},
      {"inactive", [](BotHarness& bot, BotAdminContext&) { bot.store_config(with_active("0")); }, kBotDisabled},
      // A NULL flag reads as false, as every reader of the configuration reads it.
      {"active flag NULL", [](BotHarness& bot, BotAdminContext&) { bot.store_config(with_active("NULL")); },
       kBotDisabled},
      {"key file too short",
       [](BotHarness& bot, BotAdminContext&) {
         // The stored configuration is complete, which leaves the key file as the only reason to
         // refuse.
         bot.store_config(plain_token(FakeDiscord::kDefaultToken));
         // Two hex digits make one byte, so 62 digits give 31 bytes, one short of the 32 required.
         testing::write_text(bot.data_dir() / "bot_key", std::string(62, 'a'));
       },
       "Invalid key length: 31 (expected 32)"},
      {"key file unreadable",
       [](BotHarness& bot, BotAdminContext&) {
         bot.store_config(plain_token(FakeDiscord::kDefaultToken));
         // A folder under the key file's name is present but cannot be read as a file. The
         // expected text stops at the colon because the rest is the system's own wording.
         std::filesystem::create_directories(bot.data_dir() / "bot_key");
       },
       "Failed to read encryption key: "},
      {"token sealed under another key",
       [](BotHarness& bot, BotAdminContext&) {
         SecretKey other{};
         other.fill(7);
         // Sealed here with the other key and stored unchanged, so the start meets a proper sealed
         // value that its own key does not open.
         bot.store_config(plain_token(*encrypt_value(FakeDiscord::kDefaultToken, other)));
       },
       kDecryptionFailed},
      {"token with a line break", [](BotHarness& bot, BotAdminContext&) { bot.store_config(plain_token("abc\ndef")); },
       "Failed to create Discord client: the bot token holds a control character"},
  };
  for (const auto& row : rows) {
    // The capture begins before the start and takes in every level, so the search for the token
    // below covers the detailed lines too.
    const testing::LogCapture logs(testing::every_line_config());
    FakeDiscord fake;
    BotHarness bot(&fake);
    // Kept in a variable because a row may alter its data folder; the start must be given this
    // same context.
    auto context = bot.context();
    row.prepare(bot, context);
    // Read after the preparation: the "already running" row has raised the flag by then and it
    // must stay raised, while in the other rows it must stay down.
    const bool was_running = bot.state().running.load();
    auto started = discord_bot_start(context);
    ASSERT_FALSE(started.ok()) << row.name;
    EXPECT_TRUE(started.error().starts_with(row.error)) << row.name << ": " << started.error();
    // Several rows store the default token in clear, so neither the answer nor the log may repeat
    // it.
    EXPECT_EQ(started.error().find(FakeDiscord::kDefaultToken), std::string::npos) << row.name;
    EXPECT_EQ(logs.text().find(FakeDiscord::kDefaultToken), std::string::npos) << row.name;
    EXPECT_EQ(bot.state().running.load(), was_running) << row.name;
    // The late refusals, such as a bad key or token, come after the database was read. Even then
    // no task, pool, configuration or shutdown sender may remain in the state.
    EXPECT_FALSE(bot.state().run_task.has_value()) << row.name;
    EXPECT_FALSE(bot.state().db_pool.has_value()) << row.name;
    EXPECT_FALSE(bot.state().bot_config.has_value()) << row.name;
    EXPECT_FALSE(bot.state().shutdown_tx.has_value()) << row.name;
    EXPECT_TRUE(fake.requests().empty()) << row.name;
    EXPECT_TRUE(bot.events().all().empty()) << row.name;
    // Lowers the flag that the "already running" row raised by hand with no bot behind it, before
    // the harness goes away.
    bot.state().running = false;
  }
}

TEST(DiscordBotStart, AFileThatIsNoDatabaseIsLeftAsItIs) {
  BotHarness bot;
  std::filesystem::create_directories(bot.data_dir());
  const std::string content(4096, 'x');
  testing::write_text(bot.db_file(), content);
  EXPECT_FALSE(discord_bot_start(bot.context()).ok());
  EXPECT_EQ(testing::read_text(bot.db_file()), content);
  // Exactly one entry means the start added nothing beside the file, neither a key nor a journal.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bot.data_dir()), std::filesystem::directory_iterator()),
            1);
}

// The refused values cover trailing letters, a sign alone or doubled, a negative number, zero with
// and without a sign, a leading space and overflow: 18446744073709551616 is 2 to the power of 64,
// one more than the largest id accepted below.
TEST(DiscordBotStart, GuildIdsAreDecimalSixtyFourBitNumbersOtherThanZero) {
  for (const char* refused : {"123abc", "+", "-", "-5", "0", "+0", "", " 12", "++12", "18446744073709551616",
                                    "99999999999999999999"}) {
    BotHarness bot;
    bot.store_config(with_guild(refused));
    auto started = discord_bot_start(bot.context());
    ASSERT_FALSE(started.ok()) << refused;
    EXPECT_EQ(started.error(), kInvalidGuildId) << refused;
  }
  // "+" and the largest id are taken; the guild gate then serves that guild.
  for (const std::string& accepted : {"+" + std::to_string(FakeDiscord::kGuildId), std::string("18446744073709551615")}) {
    FakeDiscord fake;
    BotHarness started_bot(&fake);
    started_bot.store_config(with_guild(accepted));
    auto started = discord_bot_start(started_bot.context());
    ASSERT_TRUE(started.ok()) << accepted << ": " << started.error();
    // The answer returns the id as it was stored, with its leading "+", not the parsed number.
    EXPECT_EQ((*started).guild_id, accepted);
    ASSERT_TRUE(started_bot.events().wait_for(kStatusEvent, kStatusConnected, kPatience)) << accepted;
  }
}

// Three forms of stored row must lead to the same running bot: a sealed token, one in clear, and a
// row whose active flag was never set.
TEST(DiscordBotStart, TheTokenIsUsedSealedOrAsAnOlderRowKeptItAndTheFlagDefaultsToActive) {
  struct Row {
    std::string name;
    StoredBotConfig config;
  };
  const Row rows[] = {
      {"sealed", StoredBotConfig{}},
      {"plain", plain_token(FakeDiscord::kDefaultToken)},
      {"active flag left to its default", with_active("")},
  };
  for (const auto& row : rows) {
    const testing::LogCapture logs(testing::every_line_config());
    FakeDiscord fake;
    BotHarness bot(&fake);
    bot.store_config(row.config);
    auto started = discord_bot_start(bot.context());
    ASSERT_TRUE(started.ok()) << row.name << ": " << started.error();
    ASSERT_TRUE(bot.events().wait_for(kStatusEvent, kStatusConnected, kPatience)) << row.name;
    // Opcode 2 is the gateway's Identify, the frame in which a bot presents its token, so this
    // shows the clear token that really went out.
    EXPECT_EQ(fake.frames_with_op(2).at(0).d["token"], FakeDiscord::kDefaultToken) << row.name;

    // The bridge is handed the clear token and the cells the configuration commands write.
    const auto bridge = bot.state().bridge_state.copy();
    // The copy may be empty and may also hold a null pointer, so both are ruled out before the
    // bridge is used.
    ASSERT_TRUE(bridge && *bridge) << row.name;
    EXPECT_EQ((*bridge)->bot_token->read(), FakeDiscord::kDefaultToken) << row.name;
    EXPECT_EQ((*bridge)->guild_id->read(), std::to_string(FakeDiscord::kGuildId)) << row.name;
    EXPECT_EQ((*bridge)->whitelist_mode->read(), "guildMember") << row.name;
    // This compares the pointers and not the values: state and bridge must share one cell, or a
    // mode changed by a command would never reach the bridge.
    EXPECT_EQ(*bot.state().whitelist_mode.copy(), (*bridge)->whitelist_mode) << row.name;
    EXPECT_EQ(*bot.state().whitelist_role_id.copy(), (*bridge)->whitelist_role_id) << row.name;
    // A pool of the bridge's own: a stop of the bot closes only the bot's.
    EXPECT_NE((*bridge)->pool, *bot.state().db_pool.copy()) << row.name;
    // Not even the most detailed log level shows the token.
    discord_bot_stop(bot.context());
    // Searched after the stop, so the lines logged while shutting down are covered too.
    EXPECT_EQ(logs.text().find(FakeDiscord::kDefaultToken), std::string::npos) << row.name;
  }
}

TEST(DiscordBotStart, StatusShowsTheRunningFlagAndTheLastStartsNameAndGuild) {
  FakeDiscord fake;
  BotHarness bot(&fake);
  // Before the first start, name and guild are null rather than empty texts.
  EXPECT_EQ(encode_record(discord_bot_status(bot.state())),
            Json({{"is_running", false}, {"bot_name", nullptr}, {"guild_id", nullptr}}));
  bot.store_config();
  ASSERT_TRUE(discord_bot_start(bot.context()).ok());
  const Json running = {{"is_running", true}, {"bot_name", "QuillBot"}, {"guild_id", std::to_string(FakeDiscord::kGuildId)}};
  EXPECT_EQ(encode_record(discord_bot_status(bot.state())), running);
  discord_bot_stop(bot.context());
  // Only the flag differs from the running answer: a stop keeps the name and guild of the last
  // start.
  Json stopped = running;
  stopped["is_running"] = false;
  EXPECT_EQ(encode_record(discord_bot_status(bot.state())), stopped);
  // A stop with nothing running still reports the bot disconnected.
  discord_bot_stop(bot.context());
  // Two stops make two events, the second one sent although no bot was running.
  EXPECT_EQ(bot.events().count(kStatusEvent, kStatusDisconnected), 2U);
}

}  // namespace
}  // namespace qbh::discord_bot
