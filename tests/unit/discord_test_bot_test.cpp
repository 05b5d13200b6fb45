// A small bot on our Discord layer, end to end against the fake: it connects, registers its
// commands on the first READY, answers a slash command and a button, loses its connection,
// resumes, and answers again; then it stops cleanly.
#include "discord/client.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/discord_session.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace qbh::discord {
namespace {

using namespace std::chrono_literals;
using testing::FakeDiscord;

// Upper limit for each wait; wait_until returns as soon as its condition holds, so a generous
// value costs time only on failure.
constexpr auto kPatience = 10s;

// Atomic because the bot changes the counters while the test reads them.
struct TestBotData {
  std::atomic<int> pings{0};
  std::atomic<int> setups{0};
};

// The bot and the test share one TestBotData: setup hands the pointer to the framework, the ping
// body reaches the object through ctx.data, and the test keeps its own pointer.
FrameworkOptions test_bot(const std::shared_ptr<TestBotData>& bot) {
  CommandDefinition ping{"ping", "Ping / بينغ", {}, {}, 0, {}, false, {}};
  Parameter echo;
  echo.name = "echo";
  echo.description = "Echo / صدى";
  echo.required = false;
  ping.parameters = {echo};
  ping.body = [](CommandContext& ctx) -> Result<void> {
    auto& data = ctx.data<TestBotData>();
    const int count = ++data.pings;
    Embed embed;
    embed.with_title("🏓 Pong").with_description(ctx.args().string("echo").value_or("")).with_color(0x2ECC71)
        .with_field("Count", std::to_string(count), true).with_current_timestamp();
    MessageBody body = MessageBody::embed(embed);
    body.with_components({ActionRow{{Button{ButtonStyle::secondary, "Again", std::string("ping_again"), std::nullopt, false}}}});
    return ctx.reply().send(body);
  };

  FrameworkOptions options;
  options.commands = {ping};
  // Registration comes before the counter, so a test that sees setups at 1 knows the commands have
  // been accepted. A failed registration returns early and leaves the counter alone.
  options.setup = [bot](const Context& context, const ReadyEvent& ready, const Framework& framework) -> Result<std::any> {
    auto registered = context.rest->bulk_overwrite_global_commands(ready.application_id, registration_body(framework.commands()));
    if (!registered) return std::move(registered).take_error();
    ++bot->setups;
    // The any holds the shared_ptr, not a copy of the counters.
    return std::any(bot);
  };
  options.on_event = [](const Context&, const Event& event, std::any&) {
    // Events of other kinds give null here and are ignored.
    const auto* created = event.as<InteractionCreateEvent>();
    if (created == nullptr || !created->reply || created->interaction.component->custom_id != "ping_again") return;
    static_cast<void>(created->reply->send(MessageBody::text("again!").ephemeral()));
  };
  return options;
}

TEST(DiscordTestBot, ConnectsRegistersAnswersAndSurvivesAResume) {
  // Declared before the session, so it is destroyed after the client that connects to it.
  FakeDiscord fake;
  auto bot = std::make_shared<TestBotData>();
  testing::DiscordSession session(fake, test_bot(bot));
  ASSERT_TRUE(fake.wait_until([&] { return bot->setups == 1; }, kPatience));
  ASSERT_EQ(fake.registered_commands().size(), 1U);
  EXPECT_EQ(fake.registered_commands()[0]["name"], "ping");

  // Option type 3 is a string in Discord's API; the value must come back as the embed's
  // description.
  const auto first = fake.inject_command("ping", Json::array({{{"name", "echo"}, {"type", 3}, {"value", "hello"}}}));
  ASSERT_TRUE(fake.wait_until([&] { return !fake.answers_of(first).empty(); }, kPatience));
  const Json answer = fake.answers_of(first)[0];
  EXPECT_EQ(answer["embeds"][0]["title"], "🏓 Pong");
  EXPECT_EQ(answer["embeds"][0]["description"], "hello");
  EXPECT_EQ(answer["embeds"][0]["fields"][0], (Json{{"name", "Count"}, {"value", "1"}, {"inline", true}}));
  EXPECT_EQ(answer["components"][0]["components"][0]["custom_id"], "ping_again");

  const auto click = fake.inject_component("ping_again");
  ASSERT_TRUE(fake.wait_until([&] { return !fake.answers_of(click).empty(); }, kPatience));
  // Flag 64 is what ephemeral() puts on the wire.
  EXPECT_EQ(fake.answers_of(click)[0], (Json{{"content", "again!"}, {"flags", 64}}));

  fake.drop_connection();
  // Sent right after the drop, so its answer shows that the event reaches the bot despite the lost
  // connection.
  const auto while_away = fake.inject_command("ping", Json::array());
  ASSERT_TRUE(fake.wait_until([&] { return !fake.answers_of(while_away).empty(); }, kPatience));
  // Op 6 is Resume and op 2 is Identify. One of each means the bot took up its old session instead
  // of starting a second one, which is also why setup ran once.
  EXPECT_EQ(fake.frames_with_op(6).size(), 1U);
  EXPECT_EQ(fake.frames_with_op(2).size(), 1U);
  EXPECT_EQ(bot->setups, 1);
  // One ping before the drop and one after; a replayed event handled twice would make it 3.
  EXPECT_EQ(bot->pings, 2);

  session.stop();
  ASSERT_TRUE(session.outcome());
  EXPECT_TRUE(*session.outcome());
  // The fake notes the close once its side of the close handshake is done.
  ASSERT_TRUE(fake.wait_until([&] { return !fake.client_close_codes().empty(); }, kPatience));
  // 1000 is the WebSocket code for a normal closure.
  EXPECT_EQ(fake.client_close_codes(), std::vector<std::uint16_t>{1000});
}

}  // namespace
}  // namespace qbh::discord
