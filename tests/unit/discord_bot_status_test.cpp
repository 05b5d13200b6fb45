// The bot's status display: the measurement of the local game server, the status embed, and the
// status loop's ticks against the fake Discord (the status message, announcements, presence).
#include "discord_bot/services/status_service.hpp"
#include "fakes/fake_fxserver_endpoints.hpp"
#include "support/bot_db.hpp"
#include "support/bot_events.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::EventBot;
using testing::FakeDiscord;

// The fake knows its channels by number, while the bot's configuration and the request routes take
// ids as text, so both are converted once here.
const std::string kStatusChannel = std::to_string(FakeDiscord::kStatusChannelId);
const std::string kGeneral = std::to_string(FakeDiscord::kGeneralChannelId);

// An embed without fields yields an empty array, so a size check reports the failure before a row
// is indexed.
Json fields_of(const discord::Embed& embed) { return embed.to_json().value("fields", Json::array()); }

// The percentage is truncated while the bar is rounded to the nearest tenth: 3 of 32 is 9.375 %,
// shown as 9% with one block, and 8 of 32 is 25% with three blocks from 2.5. Zero slots must not
// divide, and the bar stays within ten blocks below 0% and above 100%. The largest player count
// needs a product wider than 32 bits. Uptime drops its seconds, so 59 reads 0m, and 90061 is 86400
// + 3600 + 60 + 1.
TEST(StatusEmbed, CapacityAndUptimeRows) {
  struct Case {
    std::int32_t players;
    std::int32_t max_players;
    std::uint64_t uptime;
    std::string capacity;
    std::string uptime_text;
  } cases[] = {
      {3, 32, 59, "█░░░░░░░░░ 9%", "0m"},
      {8, 32, 3600, "███░░░░░░░ 25%", "1h 0m"},
      {0, 0, 90061, "░░░░░░░░░░ 0%", "1d 1h 1m"},
      {40, 32, 0, "██████████ 125%", "0m"},  // more players than slots: a full bar
      {-1, 32, 0, "░░░░░░░░░░ -3%", "0m"},
      {2147483647, 1, 0, "██████████ 2147483647%", "0m"},
  };
  for (const auto& c : cases) {
    ServerInfo info{"Fake", "play.example.net", c.uptime, c.players, c.max_players, true};
    const Json fields = fields_of(build_status_embed(info));
    // The rows are read by position below, so their order is part of what is tested: status,
    // players, uptime, capacity, connect.
    ASSERT_EQ(fields.size(), 5U);
    EXPECT_EQ(fields[1]["value"], fmt::format("{}/{}", c.players, c.max_players));
    EXPECT_EQ(fields[2]["value"], c.uptime_text);
    EXPECT_EQ(fields[3]["value"], c.capacity) << c.players << "/" << c.max_players;
    EXPECT_EQ(fields[4]["value"], "`connect play.example.net`");
  }
}

// An online server shows all five rows, even with an empty connect address; an offline one keeps
// the status row alone, because the other values would mean nothing.
TEST(StatusEmbed, OnlineAndOfflineLooks) {
  const Json online = build_status_embed(ServerInfo{"Fake", "", 0, 1, 2, true}).to_json();
  EXPECT_EQ(online["title"], "🟢 Fake");
  EXPECT_EQ(online["color"], 0x2ECC71);
  EXPECT_EQ(online["fields"][0], (Json{{"name", "الحالة / Status"}, {"value", "أونلاين / Online"}, {"inline", true}}));
  EXPECT_EQ(online["fields"][3]["inline"], false);
  EXPECT_EQ(online["fields"][4]["value"], "`connect `");
  EXPECT_FALSE(online.contains("description"));

  const Json offline = build_status_embed(ServerInfo{"Fake", "", 0, 0, 0, false}).to_json();
  EXPECT_EQ(offline["title"], "🔴 Fake");
  EXPECT_EQ(offline["color"], 0xE74C3C);
  EXPECT_EQ(offline["fields"], Json::array({{{"name", "الحالة / Status"}, {"value", "أوفلاين / Offline"}, {"inline", true}}}));

  // A host name longer than an embed title may be is cut on a character.
  const Json clipped = build_status_embed(ServerInfo{std::string(300, 'x'), "", 0, 0, 0, true}).to_json();
  // The circle, the space, 253 letters and the ellipsis make 256 characters, the most Discord
  // takes in an embed title.
  EXPECT_EQ(clipped["title"], "🟢 " + std::string(253, 'x') + "…");
}

// Runs one measurement at a time against a fake FXServer. The environment reads the tunnel and the
// process state through callbacks, so a test can change either member between two calls of
// measure().
class StatusMeasure : public ::testing::Test {
 protected:
  ServerInfo measure(const std::string& default_name = kDefaultServerName) {
    return fetch_server_info(environment, default_name);
  }
  // Declared before the environment because members are built in this order and the environment is
  // handed the runtime.
  tasks::TaskRuntime runtime;
  std::atomic<bool> alive{false};
  std::optional<TunnelReading> tunnel;
  BotEnvironment environment{[](std::string_view, const Json&) {}, runtime, [this] { return tunnel; },
                             [this] { return alive.load(); }};
  testing::FakeFxServerEndpoints fxserver;
};

// Any well-formed object counts as online, even an empty one, and each unusable value falls back
// by itself: players to 0, slots to 32, the name to the default. The slot count arrives as text,
// and a leading plus is accepted. The process flag stays false here, so the HTTP answer alone
// decides that the server is online.
TEST_F(StatusMeasure, InfoJsonRows) {
  struct Case {
    std::string body;
    std::int32_t players;
    std::int32_t max_players;
    std::string name;
  } cases[] = {
      {"{}", 0, 32, "FiveM Server"},
      {R"({"clients":5,"sv_maxclients":"48","hostname":"My RP"})", 5, 48, "My RP"},
      {R"({"clients":null,"sv_maxclients":"abc","hostname":""})", 0, 32, "FiveM Server"},
      {R"({"sv_maxclients":"+64","other":[1,2]})", 0, 64, "FiveM Server"},
  };
  // The address and the uptime come from the tunnel reading, not from info.json, so they are the
  // same for every row.
  tunnel = TunnelReading{"play.example.net:30120", 61};
  for (const auto& c : cases) {
    fxserver.answer("/info.json", 200, c.body);
    const ServerInfo info = measure();
    EXPECT_TRUE(info.online) << c.body;
    EXPECT_EQ(info.players, c.players) << c.body;
    EXPECT_EQ(info.max_players, c.max_players) << c.body;
    EXPECT_EQ(info.name, c.name) << c.body;
    EXPECT_EQ(info.connect_address, "play.example.net:30120");
    EXPECT_EQ(info.uptime_secs, 61U);
  }
}

// When info.json is unusable, the process alone decides between online and offline. The 500 row
// carries a body that the test above accepts with status 200, so there it is the status that
// disqualifies the answer.
TEST_F(StatusMeasure, BadAnswersFallBackToTheGameServerProcess) {
  tunnel = TunnelReading{"play.example.net:30120", 61};
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {200, R"({"clients":1,"clients":2})"},  // a member twice
           {200, "not json"},
           {500, "{}"},
           {200, std::string(2U << 20U, ' ')},  // beyond the 1 MiB cap
       }) {
    fxserver.answer("/info.json", status, body);
    alive = false;
    // The last body is 2 MiB long, so only its start goes into a failure message.
    EXPECT_FALSE(measure("Named").online) << body.substr(0, 40);
    alive = true;
    const ServerInfo info = measure("Named");
    EXPECT_TRUE(info.online);
    EXPECT_EQ(info.players, 0);
    EXPECT_EQ(info.max_players, 0);
    EXPECT_EQ(info.name, "Named");
    // The tunnel reading is still set at this point; the fallback leaves address and uptime empty
    // all the same.
    EXPECT_EQ(info.connect_address, "");
    EXPECT_EQ(info.uptime_secs, 0U);
  }
}

// ---- the loop's ticks ----

class StatusTicks : public ::testing::Test {
 protected:
  StatusTicks() {
    auto config = testing::event_bot_config();
    config.status_channel_id = kStatusChannel;
    config.announcement_channel_id = kGeneral;
    config.bot_name = "Fake Server";
    bot.set_config(config);
  }
  // Works on a copy of the bot's context whose presence call records the payload instead of
  // sending it. Each call makes a new stop flag, so a test that wants to stop a loop must keep the
  // inputs it passed.
  StatusLoopInputs inputs() {
    discord::Context context = bot.context();
    context.set_presence = [this](const discord::Presence& presence) {
      const std::lock_guard held(mutex);
      presences.push_back(presence.to_json());
    };
    return StatusLoopInputs{context, bot.data().environment, bot.data().config, bot.data().pool, std::make_shared<StopFlag>()};
  }
  // One pass without the loop or its wait. The inputs are built anew, but the state carries over,
  // and with it the message id and the status that the next tick compares with.
  void tick() { update_server_status(inputs(), state); }
  std::vector<testing::FakeDiscordRequest> posts(const std::string& channel) {
    return bot.fake().requests_to("POST", "/channels/" + channel + "/messages");
  }
  // The route ends before the message id, so edits of whichever status message are counted.
  std::vector<testing::FakeDiscordRequest> edits() {
    return bot.fake().requests_to("PATCH", "/channels/" + kStatusChannel + "/messages/");
  }
  Json stored_message_id() {
    return testing::query_rows(bot.pool(), "SELECT status_embed_message_id FROM quillbarrow_bot_config")[0]["status_embed_message_id"];
  }

  // Declared before the bot, so it outlives the bot whose environment reads it through the
  // callback.
  std::atomic<bool> alive{false};
  EventBot bot{testing::event_bot_config(), [this](BotEnvironment& environment) {
                 environment.game_server_alive = [this] { return alive.load(); };
               }};
  testing::FakeFxServerEndpoints fxserver;  // answers 404 until told otherwise
  StatusLoopState state;
  std::mutex mutex;
  std::vector<Json> presences;
};

// Follows one state through three ticks: the first posts and stores the message, the second edits
// it and announces the change, the third finds nothing new to announce.
TEST_F(StatusTicks, FirstTickPostsQuietlyThenChangesAreAnnounced) {
  fxserver.answer("/info.json", 200, R"({"clients":3,"sv_maxclients":"32"})");
  tick();
  ASSERT_EQ(posts(kStatusChannel).size(), 1U);
  const Json first = posts(kStatusChannel)[0].json;
  EXPECT_EQ(first["embeds"][0]["title"], "🟢 Fake Server");
  EXPECT_TRUE(posts(kGeneral).empty());  // nothing to compare with yet
  ASSERT_TRUE(state.status_message_id);
  EXPECT_EQ(stored_message_id(), state.status_message_id->str());
  EXPECT_EQ(presences.back(), Json::parse(R"({"since":null,"activities":[{"name":"3/32 players","type":0}],"status":"online","afk":false})"));

  // With the endpoint at 404 and the process flag false, the measurement now says offline.
  fxserver.answer("/info.json", 404, "");
  tick();
  EXPECT_EQ(posts(kStatusChannel).size(), 1U);
  ASSERT_EQ(edits().size(), 1U);
  EXPECT_EQ(edits()[0].json["embeds"][0]["title"], "🔴 Fake Server");
  ASSERT_EQ(posts(kGeneral).size(), 1U);
  const Json announcement = posts(kGeneral)[0].json["embeds"][0];
  EXPECT_EQ(announcement["title"], "🔴 السيرفر أوفلاين / Server Offline");
  EXPECT_EQ(announcement["description"], "**Fake Server**\n`running` → `stopped`");
  EXPECT_EQ(announcement["color"], 0xE74C3C);
  EXPECT_EQ(presences.back()["status"], "idle");
  EXPECT_EQ(presences.back()["activities"][0]["name"], "Server Offline");

  tick();  // no change, no announcement
  EXPECT_EQ(posts(kGeneral).size(), 1U);
}

// Only a reply that proves the message gone may lead to a new post. After a 500 the message may
// well still exist, and posting again would leave two status messages in the channel.
TEST_F(StatusTicks, AGoneMessageIsPostedAgainAnOutageKeepsIt) {
  tick();
  ASSERT_TRUE(state.status_message_id);
  const auto original = *state.status_message_id;
  const std::string route = "/channels/" + kStatusChannel + "/messages/" + original.str();

  bot.fake().script("PATCH", route, {500, {{"code", 0}, {"message", "Internal Server Error"}}, {}}, 1);
  tick();
  EXPECT_EQ(posts(kStatusChannel).size(), 1U);
  EXPECT_EQ(state.status_message_id, original);
  EXPECT_EQ(stored_message_id(), original.str());

  bot.fake().script("PATCH", route, {404, {{"code", 10008}, {"message", "Unknown Message"}}, {}}, 1);
  tick();
  ASSERT_EQ(posts(kStatusChannel).size(), 2U);
  ASSERT_TRUE(state.status_message_id);
  EXPECT_NE(*state.status_message_id, original);
  EXPECT_EQ(stored_message_id(), state.status_message_id->str());
}

// The online state comes from the process flag here, since the endpoint still answers 404. That is
// enough for the next tick to count as a change and be announced.
TEST_F(StatusTicks, WithoutAStatusChannelAnnouncementsAndPresenceStillWork) {
  auto config = testing::event_bot_config();
  config.announcement_channel_id = kGeneral;
  bot.set_config(config);
  alive = true;  // the process runs, FXServer does not answer yet
  tick();
  alive = false;
  tick();
  EXPECT_TRUE(posts(kStatusChannel).empty());
  EXPECT_TRUE(edits().empty());
  ASSERT_EQ(posts(kGeneral).size(), 1U);
  EXPECT_EQ(posts(kGeneral)[0].json["embeds"][0]["description"], "**QuillBot**\n`running` → `stopped`");
  EXPECT_EQ(presences.size(), 2U);
}

TEST_F(StatusTicks, AStopEndsTheLoopWithinItsWait) {
  // Kept in a local because the flag set below must be the one the loop holds. The task refers to
  // it and to the counter, so both are declared before the runtime.
  StatusLoopInputs loop = inputs();
  // Far longer than the 2 s allowed below, so the loop can only end in time if the flag interrupts
  // its wait.
  loop.interval = 30s;
  std::atomic<int> ticks{0};
  tasks::TaskRuntime runtime;
  auto task = runtime.spawn([&](std::stop_token cancel) {
    run_status_loop(loop, [&](const StatusLoopInputs&, StatusLoopState&) { ++ticks; }, cancel);
  });
  ASSERT_TRUE(bot.fake().wait_until([&] { return ticks.load() == 1; }, 5s));  // the first tick is at once
  const auto stopped = std::chrono::steady_clock::now();
  loop.stop->set();
  EXPECT_TRUE(task.wait_for(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
  // Being woken by the stop must not run one more tick.
  EXPECT_EQ(ticks.load(), 1);
}

}  // namespace
}  // namespace qbh::discord_bot
