// The bot through the headless runner, against the fake Discord and a real MariaDB server holding an
// earlier version's bot configuration: the first start copies it (once) and connects, registers and
// reports "connected"; a stop closes the gateway; the exit clean-up stops a running bot the same way.
#include "core/json.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "platform/peers.hpp"
#include "support/invoke_process.hpp"
#include "support/legacy_bot_schema.hpp"
#include "support/mariadb_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qbh {
namespace {

using namespace std::chrono_literals;
using testing::FakeDiscord;

// Runs the bot from its first start to the end of the app, with a fake Discord on one side and a
// real MariaDB holding the old configuration on the other. The start call answers at once with the
// bot's state, while the connection is reported through events, so the test waits for those up to
// this limit. It starts the bot twice: the first run ends with a stop call, the second with the
// app's own exit. The log is searched last, when both starts have left their lines in it.
constexpr auto kPatience = 20s;

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& fragment) {
  std::size_t found = 0;
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++found;
  return found;
}

TEST(DiscordBotThroughInvoke, TheLegacyConfigurationIsCopiedOnceAndTheBotRunsStopsAndEndsWithTheApp) {
  testing::XdgSandbox xdg;
  testing::TempDir tmp;
  const testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  FakeDiscord fake;
  const testing::ScopedPeerVariables peers;
  // Both addresses are set in the test's own environment, and the runner is given no overrides, so
  // it inherits them. They must be set before it is spawned.
  const testing::ScopedEnv api(platform::peers::kDiscordApiUrlVariable, fake.api_url());
  const testing::ScopedEnv gateway(platform::peers::kDiscordGatewayUrlVariable, fake.gateway_url());
  testing::MariaDbTestServer server(xdg.app_data_dir());
  const std::string guild = std::to_string(FakeDiscord::kGuildId);
  server.sql(std::string(testing::kCreateLegacyDatabase) + testing::kConfigTable +
             "INSERT INTO quillbarrow_bot_config (guild_id, bot_token, bot_name) VALUES ('" + guild + "', '" +
             fake.token() + "', 'QuillBot');");

  testing::InvokeProcess app({QBH_INVOKE_PATH, "-"}, {});
  // Nothing is copied until the first start, so the name and guild are still null here although
  // the old database already has them.
  EXPECT_EQ(app.call("discord_bot_status"), Json({{"ok", {{"is_running", false}, {"bot_name", nullptr}, {"guild_id", nullptr}}}}));
  const Json running = {{"ok", {{"is_running", true}, {"bot_name", "QuillBot"}, {"guild_id", guild}}}};
  ASSERT_EQ(app.call("discord_bot_start"), running) << app.stderr_text();
  EXPECT_EQ(app.wait_for_event("discord-bot-status", kPatience), Json("connected"));
  EXPECT_EQ(app.wait_for_event("discord-bot-log", kPatience), Json("✅ Connected as QuillBot"));
  EXPECT_EQ(fake.requests_to("PUT", "/applications/").size(), 1U);
  // An empty answer means the old database is gone once its contents are copied, so a later start
  // has nothing left to copy.
  EXPECT_EQ(server.sql("SHOW DATABASES LIKE 'quillbarrow';"), "");
  EXPECT_EQ(app.call("discord_bot_start"), Json({{"err", "Bot is already running"}}));

  EXPECT_EQ(app.call("discord_bot_stop"), Json({{"ok", nullptr}}));
  EXPECT_EQ(app.wait_for_event("discord-bot-status", kPatience), Json("disconnected"));
  EXPECT_EQ(app.wait_for_event("discord-bot-log", kPatience), Json("🔴 Bot disconnected"));
  // 1000 is the WebSocket code for a normal closure. The fake sees the close on its own time, so
  // the test waits for it instead of comparing once.
  EXPECT_TRUE(fake.wait_until([&] { return fake.client_close_codes() == std::vector<std::uint16_t>{1000}; }, kPatience));
  // A stopped bot keeps its name and guild in the status; only the running flag changes.
  Json stopped = running;
  stopped["ok"]["is_running"] = false;
  EXPECT_EQ(app.call("discord_bot_status"), stopped);

  // The second start reads the copied configuration from the bot's own database.
  EXPECT_EQ(app.call("discord_bot_start"), running);
  EXPECT_EQ(app.wait_for_event("discord-bot-status", kPatience), Json("connected"));
  // No stop call comes before this, so the second 1000 below can only come from the clean-up at
  // exit.
  const auto ended = app.finish();
  EXPECT_TRUE(ended.success()) << ended.describe() << app.stderr_text();
  EXPECT_TRUE(fake.wait_until([&] { return fake.client_close_codes() == std::vector<std::uint16_t>{1000, 1000}; },
                              kPatience));

  const std::string log = app.stderr_text();
  // With two starts in the log, a count of one shows that the second did not migrate again.
  EXPECT_EQ(occurrences(log, "Migrating bot data from MariaDB to encrypted SQLite..."), 1U) << log;
  EXPECT_EQ(occurrences(log, "MariaDB → SQLite migration finished successfully"), 1U);
  EXPECT_NE(log.find("Stopping Discord bot"), std::string::npos);
  EXPECT_EQ(log.find(server.root_password()), std::string::npos);
  EXPECT_EQ(log.find(fake.token()), std::string::npos);
}

}  // namespace
}  // namespace qbh
