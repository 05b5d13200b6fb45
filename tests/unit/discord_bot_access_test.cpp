/*
 * Checks how the bot's database, its secret key file and its stored token are opened, created and
 * read. A database pool is kept in the application's state once opened; taking it out and closing
 * it, as a shutdown does, makes the next call open the file again. The key is created on first
 * use, and a stored token can be read back either sealed with that key or in clear. Tests that
 * seal a token therefore load the key first. Others race threads on first use, or search errors
 * and logs for secrets.
 */
#include "commands/discord_bot/admin_context.hpp"
#include "discord_bot/admin/bot_db_access.hpp"
#include "discord_bot/admin/bot_token.hpp"
#include "discord_bot/admin/secret_key.hpp"
#include "core/encoding.hpp"
#include "discord_bot/crypto.hpp"
#include "discord_bot/db/config_queries.hpp"
#include "discord_bot/discord_bot_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "support/bot_db.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace bot = qbh::discord_bot;
namespace access = qbh::discord_bot;
using qbh::Json;
using qbh::testing::mode_of;
using qbh::testing::read_text;
using qbh::testing::write_text;
using ::testing::HasSubstr;

// Takes the application's own log setup and lowers it to trace, so that a search for leaked
// secrets sees the most detailed lines as well.
qbh::log::Config trace_everything() {
  qbh::log::Config config = qbh::log::application_config(std::nullopt);
  config.global = qbh::log::Level::trace;
  // Per-target levels would otherwise still apply and could hold back lines that the global level
  // lets through.
  config.target_levels.clear();
  return config;
}

// Gives each test its own application. The helpers reach the database and key through the same
// context and state as the commands do.
class BotAccess : public ::testing::Test {
 protected:
  // Reports a failure but returns null instead of stopping, since gtest's ASSERT macros need a
  // function that returns void. Callers check the pool themselves.
  bot::BotDb open() {
    auto pool = access::open_bot_db(context());
    EXPECT_TRUE(pool.ok()) << pool.error();
    return pool.ok() ? *pool : nullptr;
  }
  // Built anew on each call, so whatever two calls share must come from the application's state or
  // from disk.
  bot::BotAdminContext context() {
    bot::BotSettings settings;
    settings.database = qbh::testing::quick_bot_db_settings();
    return qbh::discord_bot_commands::admin_context(app_.handle(), settings);
  }
  stdfs::path data_dir() { return app_.xdg().app_data_dir(); }
  stdfs::path key_file() { return data_dir() / "bot_key"; }
  bot::DiscordBotState& state() { return app_.handle().get<bot::DiscordBotState>(); }
  void TearDown() override {
    // The slot can be empty, or hold a null pool, so both are tested before closing. Tests that
    // already took the pool out pass through here harmlessly.
    if (auto pool = state().db_pool.take(); pool && *pool) (*pool)->close();
  }

  qbh::testing::TestApp app_;
};

TEST_F(BotAccess, OpensOnceAndHandsOutTheSamePoolUntilItIsTakenAway) {
  auto first = open();
  ASSERT_TRUE(first);
  EXPECT_EQ(open(), first);
  EXPECT_EQ(state().db_pool.copy().value(), first);
  EXPECT_EQ(mode_of(data_dir() / "discord_bot.db"), 0600U);
  EXPECT_EQ(mode_of(data_dir()), 0700U);
  // This row is the proof, after the reopening below, that the new pool reads the same file and
  // not a fresh one.
  qbh::testing::run_sql(*first, "INSERT INTO quillbarrow_bot_config (guild_id, bot_token) VALUES ('1', 't')");

  // What the bot's stop does: take the pool out and close it. The next caller opens the file again.
  state().db_pool.take().value()->close();
  auto reopened = open();
  ASSERT_TRUE(reopened);
  EXPECT_NE(reopened, first);
  auto config = bot::get_bot_config(*reopened);
  ASSERT_TRUE(config.ok() && *config);
  EXPECT_EQ((*config)->guild_id, "1");
}

TEST_F(BotAccess, RacingFirstCallsOpenTheFileOnce) {
  const qbh::testing::LogCapture logs;
  constexpr int kCallers = 8;
  std::vector<bot::BotDb> pools(kCallers);
  std::vector<std::thread> callers;
  // Each thread writes only its own element, so the vector needs no lock. The index is captured by
  // value because the loop goes on changing it.
  for (int i = 0; i < kCallers; ++i) callers.emplace_back([&, i] { pools[i] = open(); });
  for (auto& caller : callers) caller.join();
  EXPECT_THAT(pools, ::testing::Each(pools.front()));
  // Eight null pools would also be equal to each other, so the shared value is checked on its own.
  EXPECT_TRUE(pools.front());
  const std::string text = logs.text();
  // The first and last positions of the message are equal unless it was logged twice.
  EXPECT_EQ(text.find("Opening bot database at: "), text.rfind("Opening bot database at: "));
}

TEST_F(BotAccess, SecretKeyIsMadeOnFirstUseAndReadBackAfter) {
  ASSERT_FALSE(stdfs::exists(data_dir()));
  auto made = access::load_secret_key(context());
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string stored = read_text(key_file());
  // 64 lower-case hex digits are 32 bytes, with no line break after them.
  EXPECT_THAT(stored, ::testing::MatchesRegex("^[0-9a-f]{64}$"));
  EXPECT_EQ(stored, qbh::encoding::hex_encode(*made));
  EXPECT_EQ(mode_of(key_file()), 0600U);
  EXPECT_EQ(mode_of(data_dir()), 0700U);
  // A second context has no memory of the first key, so an equal key here means it was read from
  // the file.
  auto again = access::load_secret_key(context());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *made);
  EXPECT_EQ(read_text(key_file()), stored);
  // Nothing but the key is left in the folder.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(data_dir()), stdfs::directory_iterator()), 1);
}

TEST_F(BotAccess, KeyFileContentsTable) {
  const std::string digits = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  std::string upper = digits;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // Two digits make a byte, so 62 digits give 31 bytes and 66 give 33, while 63 fail on being odd
  // before any length in bytes is known. The space case replaces a digit instead of adding one:
  // the text stays 64 long and the error names position 30.
  const struct {
    const char* name;
    std::string content;
    std::string error;  // empty: accepted
  } cases[] = {
      {"64 digits", digits, ""},
      {"64 digits and a line break", digits + "\n", ""},
      {"white space around", "  \t" + digits + "\r\n ", ""},
      {"upper-case digits", upper, ""},
      {"62 digits", digits.substr(0, 62), "Invalid key length: 31 (expected 32)"},
      {"63 digits", digits.substr(0, 63), "Hex string has odd length"},
      {"66 digits", digits + "00", "Invalid key length: 33 (expected 32)"},
      {"not hex", "zz" + digits.substr(2), "Invalid hex at position 0: invalid digit found in string"},
      {"a space inside", digits.substr(0, 30) + " " + digits.substr(31), "Invalid hex at position 30: invalid digit found in string"},
      {"empty", "", "Invalid key length: 0 (expected 32)"},
  };
  qbh::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path file = dir / "bot_key";
    write_text(file, c.content);
    auto key = access::load_secret_key_file(file);
    if (c.error.empty()) {
      ASSERT_TRUE(key.ok()) << key.error();
      // Compared with the lower-case digits even for the upper-case file, since both spellings
      // stand for the same bytes.
      EXPECT_EQ(qbh::encoding::hex_encode(*key), digits);
    } else {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.error(), c.error);
    }
    EXPECT_EQ(read_text(file), c.content);  // never rewritten
  }
  stdfs::remove(dir / "bot_key");
  // A folder where the key file should be makes the read fail whatever rights the test runs with.
  stdfs::create_directory(dir / "bot_key");
  auto unreadable = access::load_secret_key_file(dir / "bot_key");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_THAT(unreadable.error(), ::testing::StartsWith("Failed to read encryption key: "));

  // A plain file used as the parent folder makes creating the key's directory fail.
  write_text(dir / "file", "");
  auto no_folder = access::load_secret_key_file(dir / "file" / "bot_key");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_THAT(no_folder.error(), ::testing::StartsWith("Failed to create key directory: "));
}

TEST_F(BotAccess, RacingFirstUsesAllGetTheOneStoredKey) {
  constexpr int kUsers = 8;
  qbh::testing::TempDir dir;
  // The nested folder does not exist yet, so the threads race to create the folder as well as the
  // key.
  const stdfs::path file = dir / "nested" / "bot_key";
  std::vector<std::string> keys(kUsers);
  std::vector<std::thread> users;
  for (int i = 0; i < kUsers; ++i) {
    users.emplace_back([&, i] {
      auto key = access::load_secret_key_file(file);
      // An error text is stored in place of a key, so a failed thread shows its reason in the
      // comparison below.
      keys[i] = key.ok() ? qbh::encoding::hex_encode(*key) : key.error();
    });
  }
  for (auto& user : users) user.join();
  EXPECT_THAT(keys, ::testing::Each(read_text(file)));
  // The losers of the race must not leave temporary files behind: one entry, the key itself.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir / "nested"), stdfs::directory_iterator()), 1);
}

TEST_F(BotAccess, BotTokenSealedOrKeptInClear) {
  auto pool = open();
  ASSERT_TRUE(pool);
  // The database is open but has no configuration row, which is a different failure from a token
  // that cannot be decrypted.
  EXPECT_EQ(access::load_bot_token(context()).error(), "No bot configuration found");

  auto key = access::load_secret_key(context());
  ASSERT_TRUE(key.ok());
  const std::string token = "MTA5OTk4NzY1NDMyMTA.GxYz12.sealed-one";
  // Sealed with the key from the application's key file, the one load_bot_token needs to open it
  // again.
  const std::string sealed = *bot::encrypt_value(token, *key);
  qbh::testing::run_sql(*pool, "INSERT INTO quillbarrow_bot_config (guild_id, bot_token) VALUES ('1', '" + sealed + "')");
  auto opened = access::load_bot_token(context());
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, token);

  // An older row's token in clear is used as it is stored.
  qbh::testing::run_sql(*pool, "UPDATE quillbarrow_bot_config SET bot_token = 'MTA5.plain.token-in-clear'");
  auto plain = access::load_bot_token(context());
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(*plain, "MTA5.plain.token-in-clear");
}

TEST_F(BotAccess, NoTokenOrPasswordInAnErrorTextOrTheLog) {
  // Starts before the first open(), so the opening and everything after it is captured.
  const qbh::testing::LogCapture logs(trace_everything());
  const std::string token = "MTA5OTk4NzY1NDMyMTA.Gx-secret-token";
  const std::string password = "txadmin-secret-password";
  auto pool = open();
  ASSERT_TRUE(pool);
  auto key = access::load_secret_key(context());
  ASSERT_TRUE(key.ok());
  bot::SecretKey other_key = *key;
  // Flipping the bits of one byte is enough to make a key that cannot open what the real one
  // sealed.
  other_key[0] ^= 0xff;
  const std::string sealed_token = *bot::encrypt_value(token, other_key);
  const std::string sealed_password = *bot::encrypt_value(password, *key);
  qbh::testing::run_sql(*pool, "INSERT INTO quillbarrow_bot_config (guild_id, bot_token) VALUES ('1', '" +
                                   sealed_token + "')");

  std::vector<std::string> errors;
  auto wrong_key = access::load_bot_token(context());
  ASSERT_FALSE(wrong_key.ok());
  EXPECT_EQ(wrong_key.error(), bot::kDecryptionFailed);
  errors.push_back(wrong_key.error());
  // A write and a read that succeed, so that the log of normal work is searched too and not just
  // that of failures.
  ASSERT_TRUE(bot::update_bot_config(*pool, bot::BotConfigUpdate{.txadmin_password = sealed_password}).ok());
  ASSERT_TRUE(bot::get_bot_config(*pool).ok());

  // Refusals that carry the database's own message.
  qbh::testing::run_sql(*pool, "CREATE TRIGGER refuse BEFORE UPDATE ON quillbarrow_bot_config BEGIN "
                               "SELECT RAISE(ABORT, 'refused'); END");
  // The password is passed in clear here, so an error that quoted the bound values would give it
  // away.
  auto refused = bot::update_bot_config(*pool, bot::BotConfigUpdate{.txadmin_password = password});
  ASSERT_FALSE(refused.ok());
  errors.push_back(refused.error());
  state().db_pool.take().value()->close();
  // The local handle still refers to the pool that was just closed, which gives a failure of a
  // different kind from the trigger's.
  auto closed = bot::update_bot_config(*pool, bot::BotConfigUpdate{.txadmin_password = password});
  ASSERT_FALSE(closed.ok());
  errors.push_back(closed.error());

  const std::string log_text = logs.text();
  EXPECT_THAT(log_text, HasSubstr("Opening bot database at: "));
  // The sealed forms and the key in hex count as secrets too, since a sealed value together with
  // the key gives back the clear one.
  for (const std::string& secret : {token, password, sealed_token, sealed_password, qbh::encoding::hex_encode(*key)}) {
    EXPECT_EQ(log_text.find(secret), std::string::npos) << secret;
    for (const auto& error : errors) EXPECT_EQ(error.find(secret), std::string::npos) << error;
  }
}

}  // namespace
