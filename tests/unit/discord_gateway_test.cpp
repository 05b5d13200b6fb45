#include "discord/client.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/discord_session.hpp"

#include <gtest/gtest.h>

namespace qbh::discord {
namespace {

using namespace std::chrono_literals;
using testing::DiscordSession;
using testing::FakeDiscord;

constexpr auto kPatience = 10s;

TEST(DiscordGateway, IdentifiesWithTheBotIntentsAndShardThenRegistersOnReady) {
  FakeDiscord fake;
  DiscordSession session(fake, testing::registering_framework({CommandDefinition{"status", "Status", {}, {}, 0, {}, false, {}}}));
  ASSERT_TRUE(fake.wait_until([&] { return !fake.registered_commands().empty(); }, kPatience));
  const auto identify = fake.frames_with_op(2);
  ASSERT_EQ(identify.size(), 1U);
  EXPECT_EQ(identify[0].d["intents"], 33283);
  EXPECT_EQ(identify[0].d["shard"], Json::array({0, 1}));
  EXPECT_EQ(identify[0].d["token"], fake.token());
  EXPECT_EQ(fake.registered_commands()[0]["name"], "status");
}

}  // namespace
}  // namespace qbh::discord
