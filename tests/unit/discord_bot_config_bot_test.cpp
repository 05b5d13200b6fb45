// The bot configuration commands against the fake Discord and a real bot run: the bot's account
// read from /users/@me however Discord answers, within the exchange's bound; a change handed to the
// running bot (also one stored while a start was under way); and a delete that stops the bot first.
#include "discord_bot/admin/config_commands.hpp"
#include "discord_bot/admin/lifecycle.hpp"
#include "discord_bot/admin/secret_key.hpp"
#include "discord_bot/crypto.hpp"
#include "discord_bot/bot_events.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/bot_db.hpp"
#include "support/bot_runtime.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::BotHarness;
using testing::FakeDiscord;
using testing::FakeDiscordReply;
using testing::StoredBotConfig;

// An upper limit for waiting, not a pause: a wait ends as soon as its condition holds, so only a
// failing test spends the ten seconds.
constexpr auto kPatience = 10s;
// Short enough to keep the timeout row quick. The slow reply is held for four times this, 1600 ms,
// so the bound has to end that exchange.
constexpr auto kExchangeBound = 400ms;

const std::string kGuild = std::to_string(FakeDiscord::kGuildId);
const std::string kBotId = std::to_string(FakeDiscord::kBotUserId);
const std::string kAvatar = "https://cdn.discordapp.com/avatars/" + kBotId + "/abc_12.png?size=256";

// Only the REST timeout differs from the shared quick settings. Tests that start a bot use the
// harness's own settings instead.
BotSettings quick_exchange() {
  BotSettings settings = testing::quick_bot_settings();
  settings.discord.rest.request_timeout = kExchangeBound;
  return settings;
}

TEST(BotConfigDiscordAccount, CreateStaysSilentAndRefreshAnswersHoweverDiscordReplies) {
  // The reply is scripted for both commands of a row, create and refresh. Whether `username` is
  // set picks the branch below: success, or an error with the row left untouched.
  struct Row {
    const char* name;
    FakeDiscordReply reply;
    // What both store; none: refresh fails with a text starting with `error`.
    std::optional<std::string> username;
    // None beside a set username has two outcomes: create stores null, while refresh keeps the
    // address already in the row.
    std::optional<std::string> avatar_url;
    // Compared as a prefix, since the parser and transport rows end in details this test does not
    // pin down.
    std::string error;
  };
  const auto body = [](Json value) { return FakeDiscordReply{200, std::move(value), {}}; };
  const auto raw = [](std::string text) {
    FakeDiscordReply reply;
    reply.raw_body = std::move(text);
    return reply;
  };
  FakeDiscordReply slow = body({{"id", kBotId}, {"username", "Late"}});
  slow.delay = kExchangeBound * 4;
  // Odd answers still count as answers: without a username the name becomes "Unknown", even for
  // the array [1]. An id that is a number (5) or holds a slash ("1/2") turns into 0 in the avatar
  // address, and the hash "../../x?" gives no address at all. Only text that is not JSON, an error
  // status or a timeout makes refresh fail.
  const Row rows[] = {
      {"full", body({{"id", kBotId}, {"username", "Name"}, {"avatar", "abc_12"}}), "Name", kAvatar, ""},
      {"avatar null", body({{"id", kBotId}, {"username", "Name"}, {"avatar", nullptr}}), "Name", std::nullopt, ""},
      {"avatar missing", body({{"id", kBotId}, {"username", "Name"}}), "Name", std::nullopt, ""},
      {"id a number", body({{"id", 5}, {"username", "Name"}, {"avatar", "abc_12"}}), "Name",
       "https://cdn.discordapp.com/avatars/0/abc_12.png?size=256", ""},
      {"id with a slash", body({{"id", "1/2"}, {"username", "Name"}, {"avatar", "abc_12"}}), "Name",
       "https://cdn.discordapp.com/avatars/0/abc_12.png?size=256", ""},
      {"hash leaving the path", body({{"id", kBotId}, {"username", "Name"}, {"avatar", "../../x?"}}), "Name",
       std::nullopt, ""},
      {"no username", body({{"id", kBotId}, {"avatar", "abc_12"}}), "Unknown", kAvatar, ""},
      {"not an object", body(Json::array({1})), "Unknown", std::nullopt, ""},
      {"not JSON", raw("<html>"), std::nullopt, std::nullopt, "Failed to parse bot info: "},
      {"401", FakeDiscordReply{401, {{"message", "401: Unauthorized"}, {"code", 0}}, {}}, std::nullopt, std::nullopt,
       "Discord API returned 401 Unauthorized"},
      {"503", FakeDiscordReply{503, {{"message", "down"}}, {}}, std::nullopt, std::nullopt,
       "Discord API returned 503 Service Unavailable"},
      {"no answer in time", slow, std::nullopt, std::nullopt, "Discord API error: "},
  };
  // One fake serves all rows, so its request log keeps growing and the counts below are taken
  // relative to where each row began.
  FakeDiscord fake;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Set up before the harness, so lines logged while the harness is being built are captured
    // too.
    const testing::LogCapture logs(testing::every_line_config());
    BotHarness bot(&fake, quick_exchange());
    const std::size_t asked_before = fake.requests_to("GET", "/users/@me").size();
    // Two replies, one for create and one for refresh, as each command asks Discord once.
    fake.script("GET", "/users/@me", row.reply, 2);

    // Create has to succeed in every row, including those where Discord fails: the bot is then
    // stored with a null name and avatar.
    auto created = discord_bot_create_config(bot.context(), kGuild, FakeDiscord::kDefaultToken);
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_EQ((*created)["bot_name"], row.username ? Json(*row.username) : Json(nullptr));
    EXPECT_EQ((*created)["bot_avatar_url"], row.avatar_url ? Json(*row.avatar_url) : Json(nullptr));

    // The commands' own pool: every other opening of the file pays the key derivation again.
    const BotDb pool = bot.state().db_pool.copy().value_or(nullptr);
    ASSERT_TRUE(pool);
    const auto row_now = [&pool] { return testing::query_rows(*pool, "SELECT * FROM quillbarrow_bot_config"); };
    EXPECT_EQ(row_now().size(), 1U);
    // Create and refresh get the same reply, so without this change a refresh that wrote nothing
    // would look the same as one that worked.
    testing::run_sql(*pool,
                     "UPDATE quillbarrow_bot_config SET bot_name = 'OldBot', bot_avatar_url = 'https://old.example/a.png'");
    // The whole row is kept, so the failure branch notices a change to any column and not just to
    // the name.
    const Json renamed = row_now();
    auto refreshed = discord_bot_refresh_info(bot.context());
    if (row.username) {
      ASSERT_TRUE(refreshed.ok()) << refreshed.error();
      EXPECT_EQ((*refreshed)["bot_name"], *row.username);
      // No address from Discord leaves the stored one.
      EXPECT_EQ((*refreshed)["bot_avatar_url"], row.avatar_url ? *row.avatar_url : "https://old.example/a.png");
    } else {
      ASSERT_FALSE(refreshed.ok());
      EXPECT_TRUE(refreshed.error().starts_with(row.error)) << refreshed.error();
      // The error text goes back to the page, so it must not carry the token.
      EXPECT_EQ(refreshed.error().find(FakeDiscord::kDefaultToken), std::string::npos);
      EXPECT_EQ(row_now(), renamed);
    }
    // Exactly one request for each command, which also shows that a 503 or a timeout is not tried
    // again.
    EXPECT_EQ(fake.requests_to("GET", "/users/@me").size(), asked_before + 2);
    for (const auto& request : fake.requests_to("GET", "/users/@me")) {
      EXPECT_EQ(request.header("Authorization"), std::string("Bot ") + FakeDiscord::kDefaultToken);
    }
    EXPECT_FALSE(logs.contains(FakeDiscord::kDefaultToken));
  }
}

// A carriage return and line feed inside the token would end the Authorization line and begin a
// header of the token's choosing. The refresh has to fail before anything is sent.
TEST(BotConfigDiscordAccount, ATokenThatCannotGoIntoAHeaderIsNeverSent) {
  FakeDiscord fake;
  BotHarness bot(&fake, quick_exchange());
  StoredBotConfig config;
  config.token = "abc\r\nX-Injected: 1";
  // Stored unsealed, so the raw characters reach the command exactly as written here.
  config.seal_token = false;
  bot.store_config(config);
  auto refreshed = discord_bot_refresh_info(bot.context());
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error(), "Discord API error: the bot token holds a control character");
  // Looks at requests to every path, not only to the account's.
  EXPECT_TRUE(fake.requests().empty());
}

TEST(BotConfigDiscordAccount, AnOlderRowsPlainTokenIsUsedAsItIsAndLeavesSealed) {
  FakeDiscord fake;
  BotHarness bot(&fake, quick_exchange());
  StoredBotConfig config;
  // The token column then holds plain text, which refresh has to accept without trying to open it.
  config.seal_token = false;
  bot.store_config(config);
  auto refreshed = discord_bot_refresh_info(bot.context());
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  const auto asked = fake.requests_to("GET", "/users/@me");
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].header("Authorization"), std::string("Bot ") + FakeDiscord::kDefaultToken);
  const std::string shown = (*refreshed)["bot_token"].get<std::string>();
  // The reply must not repeat the plain text of the row. Opening it below with the application's
  // own key shows that it was sealed properly and not merely altered.
  ASSERT_TRUE(is_encrypted(shown)) << shown;
  auto key = load_secret_key(bot.context());
  ASSERT_TRUE(key.ok()) << key.error();
  auto opened = decrypt_value(shown, *key);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, FakeDiscord::kDefaultToken);
  // Refresh writes name and avatar but does not seal the stored token in passing: the column still
  // holds the plain text.
  EXPECT_EQ(bot.rows("SELECT bot_token FROM quillbarrow_bot_config"),
            Json::array({{{"bot_token", FakeDiscord::kDefaultToken}}}));
}

// A started bot that has reported "connected".
void start_connected(BotHarness& bot) {
  // The ASSERT macros need a function returning void, and a failed one leaves just this helper,
  // not the test that called it.
  auto started = discord_bot_start(bot.context());
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(bot.events().wait_for(kStatusEvent, kStatusConnected, kPatience));
}

// Reads the live bridge and not the database. The state must already hold a bridge, because the
// result of `copy()` is dereferenced unchecked.
std::string bridge_mode(BotHarness& bot) { return (*bot.state().bridge_state.copy())->whitelist_mode->read(); }
std::optional<std::string> bridge_role(BotHarness& bot) {
  return (*bot.state().bridge_state.copy())->whitelist_role_id->read();
}
BotConfig running_config(BotHarness& bot) { return (*bot.state().bot_config.copy())->read(); }

// Every other member stays unset, so the update touches these two settings alone.
BotConfigUpdate mode_update(std::string mode, std::string role) {
  BotConfigUpdate update;
  update.whitelist_mode = std::move(mode);
  update.whitelist_role_id = std::move(role);
  return update;
}

TEST(BotConfigRunningBot, AChangeReachesTheBridgeAndTheBotsHandlers) {
  FakeDiscord fake;
  BotHarness bot(&fake);
  bot.store_config();
  start_connected(bot);
  // Pins the starting value, so that "approved" below can only come from the update.
  ASSERT_EQ(bridge_mode(bot), "guildMember");

  auto updated = discord_bot_update_config(bot.context(), mode_update("approved", "555"));
  ASSERT_TRUE(updated.ok()) << updated.error();
  // The bridge and the bot's handlers read the mode from different places in the state, so both
  // are checked.
  EXPECT_EQ(bridge_mode(bot), "approved");
  EXPECT_EQ(bridge_role(bot), "555");
  EXPECT_EQ(running_config(bot).whitelist_mode, "approved");
  EXPECT_EQ(running_config(bot).whitelist_role_id, "555");
}

TEST(BotConfigRunningBot, AChangeStoredWhileAStartIsUnderWayReachesThatBot) {
  FakeDiscord fake;
  BotHarness bot(&fake);
  bot.store_config();
  std::promise<void> reached;
  std::promise<void> release;
  // A shared future can be copied into the hook, which a plain one cannot.
  auto released = release.get_future().share();
  // Runs on the starting thread once the configuration is read, and holds the start there until
  // `release` is set. A promise can be set only once, so the hook serves a single start.
  bot.settings().after_start_read_config = [&reached, released] {
    reached.set_value();
    released.wait();
  };
  auto started = std::async(std::launch::async, [&] { return discord_bot_start(bot.context()); });
  ASSERT_EQ(reached.get_future().wait_for(kPatience), std::future_status::ready);
  bot.settings().after_start_read_config = nullptr;

  // The start has read "guildMember"; the change is stored before it sets `running`.
  auto updated = std::async(std::launch::async,
                            [&] { return discord_bot_update_config(bot.context(), mode_update("approved", "555")); });
  // The stored row is the signal to go on. The update's own future is read only after the release,
  // so the test does not depend on whether that command can return while the start is held.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (bot.rows("SELECT whitelist_mode FROM quillbarrow_bot_config") !=
         Json::array({{{"whitelist_mode", "approved"}}})) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(10ms);
  }
  // The start goes on with the "guildMember" it read earlier. Seeing "approved" at the end
  // therefore means the stored change was handed to this bot as well.
  release.set_value();
  auto start = started.get();
  ASSERT_TRUE(start.ok()) << start.error();
  auto update = updated.get();
  ASSERT_TRUE(update.ok()) << update.error();
  EXPECT_EQ(bridge_mode(bot), "approved");
  EXPECT_EQ(bridge_role(bot), "555");
  EXPECT_EQ(running_config(bot).whitelist_mode, "approved");
}

TEST(BotConfigRunningBot, DeleteStopsTheBotFirstAndSwitchesTheBridgesWhitelistOff) {
  const testing::LogCapture logs(testing::every_line_config());
  FakeDiscord fake;
  BotHarness bot(&fake);
  bot.store_config();
  start_connected(bot);
  // Gives the bridge a mode and a role, so that the delete has something to switch off.
  ASSERT_TRUE(discord_bot_update_config(bot.context(), mode_update("approved", "555")).ok());

  auto deleted = discord_bot_delete_config(bot.context());
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_FALSE(bot.state().running.load());
  // The fake sees the close on its own thread, so the test waits for it. Code 1000 is the normal
  // WebSocket closure, which tells an orderly stop from a dropped connection.
  EXPECT_TRUE(fake.wait_until(
      [&] {
        const auto codes = fake.client_close_codes();
        return std::find(codes.begin(), codes.end(), 1000) != codes.end();
      },
      kPatience));
  EXPECT_EQ(bot.events().count(kStatusEvent, kStatusDisconnected), 1U);
  // The bridge can still be read after the bot is gone, so it must not go on enforcing the deleted
  // whitelist.
  EXPECT_EQ(bridge_mode(bot), "disabled");
  EXPECT_EQ(bridge_role(bot), std::nullopt);
  EXPECT_EQ(bot.rows("SELECT * FROM quillbarrow_bot_config"), Json::array());
  EXPECT_FALSE(logs.contains(FakeDiscord::kDefaultToken));

  // Stopped already: nothing is stopped again.
  ASSERT_TRUE(discord_bot_delete_config(bot.context()).ok());
  EXPECT_EQ(bot.events().count(kStatusEvent, kStatusDisconnected), 1U);
}

}  // namespace
}  // namespace qbh::discord_bot
