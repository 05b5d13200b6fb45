// The bot start's txAdmin login: made with the stored access (the password sealed or in clear), only
// warned about when txAdmin is down or the stored port is no port, skipped without a password, and
// the start ended by a sealed password that does not open.
#include "discord_bot/admin/lifecycle.hpp"
#include "discord_bot/admin/secret_key.hpp"
#include "discord_bot/bot_events.hpp"
#include "discord_bot/crypto.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "fakes/fake_txadmin.hpp"
#include "support/bot_runtime.hpp"
#include "support/free_port.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::BotHarness;
using testing::FakeDiscord;
using testing::FakeTxAdmin;

constexpr auto kPatience = 10s;
// The shared beginning of the expected warnings. Rows that should be quiet search the log for this
// alone, so they fail on a login warning of any kind.
constexpr const char* kWarning = "txAdmin authentication failed (will retry later): ";

// Builds an SQL literal: no value becomes NULL, and a quote inside a text is doubled, so it's
// becomes 'it''s'.
std::string sql_text(const std::optional<std::string>& value) {
  if (!value) return "NULL";
  std::string quoted = "'";
  for (const char c : *value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// Each row stores one combination of port, user name and password, starts the bot and compares the
// logins and the log. Only a password that cannot be opened ends the start; the other failures
// leave the bot running with a warning.
TEST(DiscordBotStartTxAdmin, TheStoredAccessLogsInOrOnlyWarns) {
  struct Row {
    std::string name;
    // The stored port from the fake's own; none: not stored.
    std::function<std::optional<std::string>(const FakeTxAdmin&)> port;
    std::optional<std::string> username;
    // The stored password from the key; none: not stored.
    std::function<std::optional<std::string>(const SecretKey&)> password;
    // Counts successful logins only, so the refused login expects 0 even though txAdmin answered
    // it.
    std::size_t logins;
    std::string warning;  // empty: none
    std::string error;    // empty: the start succeeds
  };
  // The port and the passwords are functions because the fake's port and the harness's key exist
  // only once the row is running.
  const auto fake_port = [](const FakeTxAdmin& fake) { return std::optional(std::to_string(fake.port())); };
  const auto sealed = [](const SecretKey& key) { return std::optional(*encrypt_value(FakeTxAdmin::kDefaultPassword, key)); };
  const auto plain = [](const SecretKey&) { return std::optional<std::string>(FakeTxAdmin::kDefaultPassword); };
  const Row rows[] = {
      {"sealed password", fake_port, "admin", sealed, 1, "", ""},
      {"plain password of an older row", fake_port, "admin", plain, 1, "", ""},
      {"no password: no login", fake_port, "admin", [](const SecretKey&) { return std::optional<std::string>(); }, 0,
       "", ""},
      {"txAdmin down", [](const FakeTxAdmin&) { return std::optional(std::to_string(testing::kernel_chosen_port())); },
       "admin", sealed, 0, std::string(kWarning) + "txAdmin auth request failed: ", ""},
      {"refused login", fake_port, "someone else", sealed, 0,
       std::string(kWarning) + "txAdmin authentication failed: Wrong username or password!", ""},
      {"a port that is no port", [](const FakeTxAdmin&) { return std::optional<std::string>("70000"); }, "admin",
       sealed, 0, std::string(kWarning) + "Invalid txAdmin port: 70000", ""},
      {"a negative port", [](const FakeTxAdmin&) { return std::optional<std::string>("-1"); }, "admin", sealed, 0,
       std::string(kWarning) + "Invalid txAdmin port: -1", ""},
      {"sealed under another key", fake_port, "admin",
       [](const SecretKey&) {
         SecretKey other{};
         // A key made of the byte 3 in every place stands for a password sealed elsewhere.
         other.fill(3);
         return std::optional(*encrypt_value(FakeTxAdmin::kDefaultPassword, other));
       },
       0, "", kDecryptionFailed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::LogCapture log(testing::every_line_config());
    FakeDiscord discord;
    FakeTxAdmin txadmin;
    BotHarness bot(&discord);
    // Set before the start, so that a txAdmin that does not answer holds a row up only briefly.
    bot.settings().txadmin.http.request_timeout = 2s;
    bot.store_config();
    // The key can be read only after the configuration has been stored. It has to be the one the
    // start will load, or the password sealed with it below would not open.
    const auto key = load_secret_key_file(bot.data_dir() / kSecretKeyFileName);
    ASSERT_TRUE(key.ok());
    // The port goes in without quotes, as an SQL number, so 70000 and -1 are stored as they stand
    // and it is the start that has to reject them; a port ends at 65535.
    bot.sql(fmt::format("UPDATE quillbarrow_bot_config SET txadmin_port = {}, txadmin_username = {}, txadmin_password = {};",
                        row.port(txadmin).value_or("NULL"), sql_text(row.username), sql_text(row.password(*key))));

    auto started = discord_bot_start(bot.context());
    if (!row.error.empty()) {
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.error(), row.error);
      EXPECT_FALSE(bot.state().running.load());
      // A refused start leaves nothing to stop, so the checks on a running bot are skipped.
      continue;
    }
    ASSERT_TRUE(started.ok()) << started.error();
    // Expected in the warning rows as well: a failed txAdmin login must not keep the bot from
    // Discord.
    EXPECT_TRUE(bot.events().wait_for(kStatusEvent, kStatusConnected, kPatience));
    EXPECT_EQ(txadmin.successful_logins(), row.logins);
    const std::string text = log.text();
    if (row.warning.empty()) {
      EXPECT_EQ(text.find(kWarning), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(row.warning), std::string::npos) << text;
      // The warning must also carry this log target.
      EXPECT_NE(text.find("quillbarrow_host_lib::discord_bot"), std::string::npos);
    }
    // The function is called again just to learn whether the row has a password. Without one
    // txAdmin must see no request at all, which asks for more than a login count of 0.
    if (!row.password(*key)) {
      EXPECT_TRUE(txadmin.requests().empty());
    }
    EXPECT_EQ(text.find(FakeTxAdmin::kDefaultPassword), std::string::npos);
    discord_bot_stop(bot.context());
  }
}

}  // namespace
}  // namespace qbh::discord_bot
