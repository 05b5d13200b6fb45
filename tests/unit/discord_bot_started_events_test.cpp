// A bot started the interface's way answers gateway events and keeps its status message: the
// start's framework reaches the event handler, and the status loop's default tick posts.
#include "discord_bot/admin/lifecycle.hpp"
#include "discord_bot/bot_events.hpp"
#include "fakes/fake_fxserver_endpoints.hpp"
#include "support/bot_runtime.hpp"

#include <gtest/gtest.h>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::BotHarness;
using testing::FakeDiscord;

constexpr auto kPatience = 15s;

// Follows one real start through both of its lasting jobs: first the status post, the presence and
// the stored message id, then the welcome for a member who joins.
TEST(DiscordBotStarted, WelcomesMembersAndPostsItsStatus) {
  FakeDiscord fake;
  BotHarness bot(&fake);
  bot.store_config();
  // Both channels are written before the start, which reads the configuration.
  bot.sql(fmt::format("UPDATE quillbarrow_bot_config SET welcome_channel_id = '{}', status_channel_id = '{}'",
                      FakeDiscord::kGeneralChannelId, FakeDiscord::kStatusChannelId));
  testing::FakeFxServerEndpoints fxserver;
  // Set up before the start, so that the first status post already finds an answer. Two clients
  // and a maximum of "8" become the "2/8 players" expected below, and the hostname becomes the
  // title.
  fxserver.answer("/info.json", 200, R"({"clients":2,"sv_maxclients":"8","hostname":"Started RP"})");

  ASSERT_TRUE(discord_bot_start(bot.context()));
  ASSERT_TRUE(bot.events().wait_for(kStatusEvent, kStatusConnected, kPatience));

  const std::string status_posts = "/channels/" + std::to_string(FakeDiscord::kStatusChannelId) + "/messages";
  // Nothing here triggers the status loop, so this post can only come from its own tick.
  ASSERT_TRUE(fake.wait_for_requests("POST", status_posts, 1, kPatience));
  EXPECT_EQ(fake.requests_to("POST", status_posts)[0].json["embeds"][0]["title"], "🟢 Started RP");
  // Opcode 3 is the gateway's presence update, which shows the player count as the bot's activity.
  ASSERT_TRUE(fake.wait_until([&] { return !fake.frames_with_op(3).empty(); }, kPatience));
  EXPECT_EQ(fake.frames_with_op(3)[0].d["activities"][0]["name"], "2/8 players");
  // The status message's id is kept for the next start.
  ASSERT_TRUE(fake.wait_until(
      [&] { return !bot.rows("SELECT status_embed_message_id FROM quillbarrow_bot_config")[0]["status_embed_message_id"].is_null(); },
      kPatience));

  // Sent only after the connected status was seen, because the event needs an open gateway session
  // to reach the handler.
  fake.dispatch("GUILD_MEMBER_ADD", {{"guild_id", std::to_string(FakeDiscord::kGuildId)},
                                     {"user", {{"id", "710000000000000009"}, {"username", "newcomer"}, {"discriminator", "0"}, {"avatar", nullptr}}},
                                     {"roles", Json::array()}});
  const std::string welcome_posts = "/channels/" + std::to_string(FakeDiscord::kGeneralChannelId) + "/messages";
  ASSERT_TRUE(fake.wait_for_requests("POST", welcome_posts, 1, kPatience));
  // One text in both languages; the mention is made from the id in the event and not from the user
  // name.
  EXPECT_EQ(fake.requests_to("POST", welcome_posts)[0].json["embeds"][0]["description"],
            "مرحباً <@710000000000000009> في Fake Roleplay! 🎉\nWelcome <@710000000000000009> to Fake Roleplay! 🎉");

  discord_bot_stop(bot.context());
  // The flag is already down when the stop returns, with no wait in between.
  EXPECT_FALSE(bot.state().running.load());
}

}  // namespace
}  // namespace qbh::discord_bot
