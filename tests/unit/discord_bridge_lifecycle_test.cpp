// The bridge across bot starts and stops: one listener per application run, bound at the first
// start, answering with the last start's state on a pool a stop leaves open; a port already taken is
// told to the interface and tried again at the next start.
#include "discord_bot/admin/lifecycle.hpp"
#include "discord_bot/bot_events.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/bot_runtime.hpp"
#include "support/bridge_client.hpp"
#include "support/bridge_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::BotHarness;
using testing::FakeDiscord;
using testing::StoredBotConfig;

constexpr auto kPatience = 10s;
constexpr const char* kApprovedRow =
    "INSERT INTO quillbarrow_whitelist (discord_id, status) VALUES ('42', 'approved');";

StoredBotConfig approved_mode() {
  StoredBotConfig config;
  config.whitelist_mode = "approved";
  return config;
}

std::optional<BridgeServer> bridge_of(BotHarness& bot) { return bot.state().bridge_server.copy(); }

std::string reason_for_42(std::uint16_t port) {
  const Json answer = testing::whitelist_check(port, Json{{"discord_id", "42"}});
  return answer.is_object() ? answer.at("reason").get<std::string>() + (answer.at("allowed").get<bool>() ? " allowed" : " refused")
                            : "no answer";
}

TEST(BridgeLifecycle, OneListenerServesTheLastStartAndOutlivesAStop) {
  FakeDiscord fake;
  BotHarness bot(&fake);
  bot.store_config(approved_mode());
  bot.sql(kApprovedRow);
  ASSERT_TRUE(discord_bot_start(bot.context()).ok());
  ASSERT_TRUE(bot.events().wait_for(kStatusEvent, kStatusConnected, kPatience));
  const auto first = bridge_of(bot);
  ASSERT_TRUE(first && first->listener);
  const std::uint16_t port = first->listener->port();
  EXPECT_EQ(reason_for_42(port), "approved allowed");

  // A stop closes the bot's pool; the bridge's own still reads the approval (no fail-open).
  discord_bot_stop(bot.context());
  EXPECT_EQ(reason_for_42(port), "approved allowed");
  // The configuration commands write the last start's cells, and the listener reads them.
  (*bot.state().whitelist_mode.copy())->write("quiz");
  EXPECT_EQ(reason_for_42(port), "quiz refused");

  // The next start hands its own state to the same listener.
  ASSERT_TRUE(discord_bot_start(bot.context()).ok());
  ASSERT_TRUE(bot.events().wait_for(kStatusEvent, kStatusConnected, kPatience, 2));
  const auto second = bridge_of(bot);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->listener, first->listener);
  EXPECT_EQ(second->listener->state(), *bot.state().bridge_state.copy());
  EXPECT_EQ(reason_for_42(port), "approved allowed");
  (*bot.state().whitelist_mode.copy())->write("xyz");
  EXPECT_EQ(reason_for_42(port), "xyz allowed");
  for (const auto& line : bot.events().payloads(kLogEvent)) {
    EXPECT_EQ(line.get<std::string>().find("Failed to bind"), std::string::npos) << line;
  }
}

TEST(BridgeLifecycle, ATakenPortIsToldAndTriedAgainAtTheNextStart) {
  FakeDiscord fake;
  BotHarness bot(&fake);
  auto holder = std::make_optional<testing::SilentListener>();
  const std::uint16_t port = holder->port();
  bot.settings().bridge.port = port;
  bot.store_config(approved_mode());
  bot.sql(kApprovedRow);

  ASSERT_TRUE(discord_bot_start(bot.context()).ok());
  ASSERT_TRUE(bot.events().wait_for(kStatusEvent, kStatusConnected, kPatience));
  const auto logs = bot.events().payloads(kLogEvent);
  const std::string refused = fmt::format("Failed to bind local server on port {}: ", port);
  ASSERT_FALSE(logs.empty());
  EXPECT_TRUE(logs.front().get<std::string>().starts_with(refused)) << logs.front();
  EXPECT_FALSE(bridge_of(bot).has_value());
  discord_bot_stop(bot.context());

  holder.reset();
  ASSERT_TRUE(discord_bot_start(bot.context()).ok());
  const auto bridge = bridge_of(bot);
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->listener->port(), port);
  EXPECT_EQ(reason_for_42(port), "approved allowed");
}

}  // namespace
}  // namespace qbh::discord_bot
