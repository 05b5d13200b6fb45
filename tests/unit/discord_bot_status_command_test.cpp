// /status through the fake gateway: the public status embed, and the connect buttons only while the
// server is reachable through the tunnel and the member passes the gate role; the connect address
// (the relay's) stands as one encoded segment of the link.
#include "discord_bot/commands/status.hpp"
#include "discord_bot/services/ticket_service.hpp"
#include "fakes/fake_fxserver_endpoints.hpp"
#include "support/bot_events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::EventBot;
using testing::FakeDiscord;

constexpr auto kPatience = 10s;
// The two answers differ only in the hostname, so the title shows whether the server's own name or
// a fallback was used.
constexpr const char* kNamedServer = R"({"clients":3,"sv_maxclients":"32","hostname":"Fake FXServer"})";
constexpr const char* kUnnamedServer = R"({"clients":3,"sv_maxclients":"32"})";

// Sends /status through the fake gateway to one bot shared by the cases of a test. The tunnel
// reading and the process flag are plain members that the bot's environment reads through
// callbacks, so a test can change them between commands.
class StatusCommand : public ::testing::Test {
 protected:
  // The first answer /status got, waiting for it.
  Json status_answer(std::uint64_t user) {
    // The callbacks are copied into a member because the return value holds only the answer. If
    // none arrives in time the expectation fails and a null value is returned, so reading the
    // front of an empty list is avoided.
    const auto id = bot.fake().inject_command(kStatusCommandName, Json::array(), user);
    EXPECT_TRUE(bot.fake().wait_until([&] { return !bot.fake().answers_of(id).empty(); }, kPatience));
    callbacks = bot.fake().callbacks_of(id);
    const auto answers = bot.fake().answers_of(id);
    return answers.empty() ? Json() : answers.front();
  }

  void set_tunnel(std::optional<TunnelReading> reading) {
    // The bot may read the tunnel while a test replaces it, so the writer here and the reader in
    // the environment take the same lock.
    const std::lock_guard lock(mutex);
    tunnel = std::move(reading);
  }

  // The lock, the reading and the flag are declared before the bot because members are destroyed
  // in reverse order. The bot's callbacks use them, so they have to outlive it.
  std::mutex mutex;
  std::optional<TunnelReading> tunnel;
  std::atomic<bool> alive{false};
  EventBot bot{testing::event_bot_config(), [this](BotEnvironment& environment) {
                 environment.read_tunnel = [this] {
                   const std::lock_guard lock(mutex);
                   return tunnel;
                 };
                 environment.game_server_alive = [this] { return alive.load(); };
               }};
  testing::FakeFxServerEndpoints fxserver;  // after the bot: its session clears the peer variables
  std::vector<int> callbacks;
};

// The cases vary the name, gate role, server, address and member. The buttons need a server that
// answers, an address the link accepts and a member who passes the gate; if one of these is
// missing, the embed stands alone.
TEST_F(StatusCommand, EmbedAndButtonsByServerTunnelAndGateRole) {
  const std::string staff = std::to_string(FakeDiscord::kStaffRoleId);
  struct Case {
    const char* name;
    std::optional<std::string> bot_name;
    // Stored as text, so a value that is no usable role id, such as "abc" or "0", counts as no
    // gate, while a leading "+" is accepted and the gate still applies.
    std::optional<std::string> gate_role;
    std::optional<std::string> info;  // none: FXServer answers 404
    std::optional<std::string> address;
    std::uint64_t user;
    std::string title;
    std::optional<std::string> link;  // none: no button row
  } cases[] = {
      {"no bot name", std::nullopt, std::nullopt, kUnnamedServer, "play.example.net", FakeDiscord::kMemberUserId,
       "🟢 FiveM Server", "https://api.quillbarrow.host/connect/play.example.net"},
      {"FXServer's name wins", "QuillBot", std::nullopt, kNamedServer, "play.example.net", FakeDiscord::kMemberUserId,
       "🟢 Fake FXServer", "https://api.quillbarrow.host/connect/play.example.net"},
      {"offline", "QuillBot", std::nullopt, std::nullopt, "play.example.net", FakeDiscord::kMemberUserId, "🔴 QuillBot",
       std::nullopt},
      {"online, tunnel down", "QuillBot", std::nullopt, kUnnamedServer, std::nullopt, FakeDiscord::kMemberUserId,
       "🟢 QuillBot", std::nullopt},
      {"gate, member without it", "QuillBot", staff, kUnnamedServer, "play.example.net", FakeDiscord::kMemberUserId,
       "🟢 QuillBot", std::nullopt},
      {"gate, member with it", "QuillBot", "+" + staff, kUnnamedServer, "play.example.net", FakeDiscord::kOwnerUserId,
       "🟢 QuillBot", "https://api.quillbarrow.host/connect/play.example.net"},
      {"gate abc is none", "QuillBot", "abc", kUnnamedServer, "play.example.net", FakeDiscord::kMemberUserId, "🟢 QuillBot",
       "https://api.quillbarrow.host/connect/play.example.net"},
      {"gate 0 is none", "QuillBot", "0", kUnnamedServer, "play.example.net", FakeDiscord::kMemberUserId, "🟢 QuillBot",
       "https://api.quillbarrow.host/connect/play.example.net"},
      {"address with / and ?", "QuillBot", std::nullopt, kUnnamedServer, "x.example.net:30120/../admin?a=1",
       FakeDiscord::kMemberUserId, "🟢 QuillBot", "https://api.quillbarrow.host/connect/x.example.net%3A30120%2F..%2Fadmin%3Fa%3D1"},
      {"address the link refuses", "QuillBot", std::nullopt, kUnnamedServer, "..", FakeDiscord::kMemberUserId,
       "🟢 QuillBot", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = testing::event_bot_config();
    config.bot_name = c.bot_name;
    config.whitelist_role_id = c.gate_role;
    // The bot keeps running between cases, so the whole configuration is replaced each time and
    // nothing remains from the last one.
    bot.set_config(config);
    if (c.info) {
      fxserver.answer("/info.json", 200, *c.info);
    } else {
      // The process flag stays false in this test, so a 404 leaves no sign of a running server and
      // the title turns red.
      fxserver.answer("/info.json", 404, "");
    }
    set_tunnel(c.address ? std::optional<TunnelReading>(TunnelReading{*c.address, 120}) : std::nullopt);

    const Json answer = status_answer(c.user);
    // Type 4 is Discord's immediate reply, so the command answered at once without deferring.
    EXPECT_EQ(callbacks, std::vector<int>{4});
    EXPECT_FALSE(answer.contains("flags"));  // public
    ASSERT_EQ(answer["embeds"].size(), 1U);
    EXPECT_EQ(answer["embeds"][0]["title"], c.title);
    if (!c.link) {
      // The whole row has to be absent: a member who gets no link does not get the button for the
      // address either.
      EXPECT_FALSE(answer.contains("components"));
      continue;
    }
    ASSERT_TRUE(answer.contains("components"));
    // Comparing the complete row fixes the order of the buttons and their labels. Style 5 is
    // Discord's link button, which carries a URL, while the second has a custom id and so comes
    // back to the bot as an interaction.
    EXPECT_EQ(answer["components"], Json::parse(fmt::format(R"([{{"type":1,"components":[
        {{"type":2,"style":5,"label":"🎮 اتصل بالسيرفر / Connect","url":"{}"}},
        {{"type":2,"style":2,"label":"📋 عنوان الاتصال / Connect Address","custom_id":"status_connect"}}]}}])",
                                                            *c.link)));
  }
}

TEST_F(StatusCommand, ASlowServerGetsAPublicDeferralThenTheEmbed) {
  // 2.5 s is longer than the 2 s the measurement waits, so the server's answer always comes too
  // late.
  fxserver.delay_answers(2500ms);
  fxserver.answer("/info.json", 200, kUnnamedServer);
  alive = true;  // the process runs, FXServer does not answer in time
  set_tunnel(TunnelReading{"play.example.net", 120});
  // Discord expects a first response within 3 s, so the bot has to send its deferral before that
  // time is up.
  bot.fake().set_interaction_window(3s);

  const auto id = bot.fake().inject_command(kStatusCommandName, Json::array());
  ASSERT_TRUE(bot.fake().wait_until([&] { return !bot.fake().answers_of(id).empty(); }, kPatience));
  // Type 5 is the deferred reply: it tells Discord that the message will follow as an edit.
  EXPECT_EQ(bot.fake().callbacks_of(id), std::vector<int>{5});
  const auto deferrals = bot.fake().requests_to("POST", "/interactions/" + std::to_string(id));
  ASSERT_EQ(deferrals.size(), 1U);
  // Whether a reply is public is settled by the deferral, so the flag must be missing there
  // already. The fallback covers a deferral that carries no data at all.
  EXPECT_FALSE(deferrals[0].json.value("data", Json::object()).contains("flags"));

  // The measurement gave up after its 2 s: online for the running process, but with no address.
  const Json edit = bot.fake().answers_of(id).front();
  EXPECT_EQ(edit["embeds"][0]["title"], "🟢 QuillBot");
  EXPECT_FALSE(edit.contains("components"));
}

// Characters with a meaning in a URL are escaped, so the address cannot add a path, query or
// fragment: ":" becomes %3A, a space %20, "#" %23 and "%" itself %25.
TEST(StatusLink, OneEncodedSegmentOrNone) {
  EXPECT_EQ(connect_link("play.example.net:30120"), "https://api.quillbarrow.host/connect/play.example.net%3A30120");
  EXPECT_EQ(connect_link("a b#c%d"), "https://api.quillbarrow.host/connect/a%20b%23c%25d");
  // Escaping does not help with these: the empty text gives no segment, and one or two dots are
  // read as steps within the path. With no link there are no buttons either.
  for (const char* refused : {"", ".", ".."}) {
    EXPECT_EQ(connect_link(refused), std::nullopt) << refused;
    EXPECT_FALSE(connect_buttons(refused).has_value()) << refused;
  }
}

}  // namespace
}  // namespace qbh::discord_bot
