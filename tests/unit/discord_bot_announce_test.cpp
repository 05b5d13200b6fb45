// /announce through the fake gateway, the fake txAdmin and the fake Discord: the in-game broadcast,
// the announcement embed, and a reply that says "Announcement sent" only when something went out
// and nothing that was tried failed.
#include "discord_bot/commands/announce.hpp"
#include "discord_bot/services/txadmin.hpp"
#include "fakes/fake_txadmin.hpp"
#include "support/bot_events.hpp"
#include "support/long_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::EventBot;
using testing::FakeDiscord;
using testing::FakeTxAdmin;
using testing::TxAdminFault;

// Upper bound on the wait for an answer, not a fixed delay: wait_until returns as soon as its
// condition holds.
constexpr auto kPatience = 10s;
constexpr const char* kBroadcastPath = "/fxserver/commands";
constexpr const char* kRestart = "Server restart in 5 minutes";
// Kept as text because the config holds channel ids as strings and the expected post route is
// built by joining strings.
const std::string kGeneral = std::to_string(FakeDiscord::kGeneralChannelId);
// No channel of the fake's guild (deleted, say).
const std::string kGoneChannel = "900000000000000099";

// Builds the option list as Discord sends it: type 4 is an integer option, type 3 a string option.
Json options(std::int64_t kind, const std::string& message) {
  return Json::array({{{"name", "kind"}, {"type", 4}, {"value", kind}}, {{"name", "message"}, {"type", 3}, {"value", message}}});
}

Json public_text(const std::string& text) { return Json{{"content", text}}; }
// Flag 64 marks a Discord message as ephemeral, so only the member who ran the command sees it.
// The tests expect it on errors and its absence on success.
Json ephemeral_text(const std::string& text) { return Json{{"content", text}, {"flags", 64}}; }

// States of the in-game side that set_up arranges: no client at all, a working one, an error on
// every broadcast, or one lost session followed by normal service.
enum class TxAdmin { none, answers, fails, drops_session_once };

class AnnounceCommand : public ::testing::Test {
 protected:
  // Puts both sides into a known state. The table test calls it once per case on the same fixture,
  // so whatever an earlier case left behind has to be replaced here.
  void set_up(TxAdmin state, std::optional<std::string> channel) {
    // The fault for TxAdmin::fails is set without a count, so it would carry over into the next
    // case if it weren't cleared.
    txadmin.clear_faults();
    if (state == TxAdmin::none) {
      bot.data().txadmin_client->clear();
    } else {
      TxAdminLimits limits;
      // Shorter than kPatience, so a stalled request can time out and still leave the command time
      // to answer before the test stops waiting.
      limits.http.request_timeout = 3s;
      auto client = create_txadmin_client(txadmin.port(), limits);
      ASSERT_TRUE(txadmin_login(client, FakeTxAdmin::kDefaultUsername, FakeTxAdmin::kDefaultPassword));
      bot.data().txadmin_client->put(std::move(client));
    }
    // Faults go in after the login and only on the broadcast path, so the client starts with a
    // valid session and the trouble begins at the announcement itself.
    if (state == TxAdmin::fails) txadmin.fault(kBroadcastPath, TxAdminFault::server_error());
    if (state == TxAdmin::drops_session_once) txadmin.fault(kBroadcastPath, TxAdminFault::logout(), 1);
    auto config = testing::event_bot_config();
    config.announcement_channel_id = std::move(channel);
    bot.set_config(config);
  }

  // The first answer, with the broadcasts and posts the command made.
  struct Outcome {
    // Stays a null Json if no answer arrives in time, which then fails the comparison with the
    // expected reply.
    Json reply;
    std::vector<Json> broadcasts;
    std::vector<testing::FakeDiscordRequest> posts;
  };
  // Runs one command and returns only the traffic it caused. The fakes keep requests from earlier
  // calls, so the counts taken first mark where the new ones start: in the second table case one
  // broadcast is already logged, and reading begins at index 1.
  Outcome announce(std::int64_t kind, const std::string& message) {
    const std::size_t broadcasts_before = txadmin.requests_to(kBroadcastPath).size();
    const std::size_t posts_before = bot.fake().requests_to("POST", "/channels/").size();
    const auto id = bot.fake().inject_command(kAnnounceCommandName, options(kind, message));
    // EXPECT rather than ASSERT, since gtest's fatal assertions can't be used in a function that
    // returns a value. Requests are collected after the first answer, so the command must finish
    // both sends before it replies.
    EXPECT_TRUE(bot.fake().wait_until([&] { return !bot.fake().answers_of(id).empty(); }, kPatience));
    Outcome outcome;
    const auto answers = bot.fake().answers_of(id);
    if (!answers.empty()) outcome.reply = answers.front();
    const auto broadcasts = txadmin.requests_to(kBroadcastPath);
    for (std::size_t i = broadcasts_before; i < broadcasts.size(); ++i) outcome.broadcasts.push_back(Json::parse(broadcasts[i].body));
    const auto posts = bot.fake().requests_to("POST", "/channels/");
    outcome.posts.assign(posts.begin() + static_cast<std::ptrdiff_t>(posts_before), posts.end());
    return outcome;
  }

  // Declared before the bot, so it is destroyed after it and the server outlives the client the
  // bot holds.
  FakeTxAdmin txadmin;
  EventBot bot;
};

TEST_F(AnnounceCommand, KindsTxAdminAndChannelsDecideTheReply) {
  const std::string gone_error = "❌ خطأ / Error: in-game: sent; Discord: Unknown Channel (code 10003)";
  struct Case {
    const char* name;
    std::int64_t kind;
    TxAdmin txadmin;
    std::optional<std::string> channel;
    // Counts requests that reached the broadcast path, failed ones included. An HTTP 500 gives 1,
    // as it is not retried; a dropped session gives 2, the refused request and its repeat after
    // the new login.
    std::size_t broadcasts;
    // A refused post counts too: the deleted channel still expects one request to its route.
    // Channel "0" is treated like no channel.
    std::optional<std::string> posted_to;  // none: no post
    Json reply;
  } cases[] = {
      {"general", 0, TxAdmin::answers, kGeneral, 1, kGeneral, public_text("📢 تم إرسال الإعلان / Announcement sent")},
      {"warning", 1, TxAdmin::answers, kGeneral, 1, kGeneral, public_text("⚠️ تم إرسال الإعلان / Announcement sent")},
      {"emergency", 2, TxAdmin::answers, kGeneral, 1, kGeneral, public_text("🚨 تم إرسال الإعلان / Announcement sent")},
      {"info", 3, TxAdmin::answers, kGeneral, 1, kGeneral, public_text("\u2139\uFE0F تم إرسال الإعلان / Announcement sent")},
      {"no txAdmin access", 2, TxAdmin::none, kGeneral, 0, kGeneral, public_text("🚨 تم إرسال الإعلان / Announcement sent")},
      {"txAdmin answers 500", 2, TxAdmin::fails, kGeneral, 1, kGeneral,
       ephemeral_text("❌ خطأ / Error: in-game: HTTP 500 Internal Server Error: Internal Server Error; Discord: sent")},
      {"txAdmin session renewed", 2, TxAdmin::drops_session_once, kGeneral, 2, kGeneral,
       public_text("🚨 تم إرسال الإعلان / Announcement sent")},
      {"no channel", 2, TxAdmin::answers, std::nullopt, 1, std::nullopt, public_text("🚨 تم إرسال الإعلان / Announcement sent")},
      {"channel 0", 2, TxAdmin::answers, "0", 1, std::nullopt, public_text("🚨 تم إرسال الإعلان / Announcement sent")},
      {"channel +id", 2, TxAdmin::answers, "+" + kGeneral, 1, kGeneral, public_text("🚨 تم إرسال الإعلان / Announcement sent")},
      {"deleted channel", 2, TxAdmin::answers, kGoneChannel, 1, kGoneChannel, ephemeral_text(gone_error)},
      {"nothing configured", 2, TxAdmin::none, std::nullopt, 0, std::nullopt,
       ephemeral_text("❌ خطأ / Error: in-game: txAdmin is not connected; Discord: no announcement channel")},
  };
  // This array and the next two are indexed by the kind number, so their order must stay 0
  // general, 1 warning, 2 emergency, 3 info.
  const Json titles = Json::array({"📢 [إعلان] / [Announcement]", "⚠️ [تحذير] / [Warning]", "🚨 [طوارئ] / [Emergency]",
                                   "\u2139\uFE0F [معلومة] / [Info]"});
  const Json in_game = Json::array({"[إعلان] ", "[تحذير] ", "[طوارئ] ", "[معلومة] "});
  const Json colours = Json::array({0x4DB8E8, 0xE67E22, 0xE74C3C, 0x3498DB});
  const std::regex iso8601(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_up(c.txadmin, c.channel);
    const Outcome outcome = announce(c.kind, kRestart);
    EXPECT_EQ(outcome.reply, c.reply);

    ASSERT_EQ(outcome.broadcasts.size(), c.broadcasts);
    for (const Json& broadcast : outcome.broadcasts) {
      // With a renewed session this checks both requests, so the repeat must carry the same body
      // as the first.
      EXPECT_EQ(broadcast, (Json{{"action", "admin_broadcast"}, {"parameter", in_game[c.kind].get<std::string>() + kRestart}}));
    }

    if (!c.posted_to) {
      EXPECT_TRUE(outcome.posts.empty());
      continue;
    }
    ASSERT_EQ(outcome.posts.size(), 1U);
    // The "+id" case expects the route without the plus sign, so the configured text may not be
    // copied into the URL as it stands.
    EXPECT_EQ(outcome.posts[0].route, "/channels/" + *c.posted_to + "/messages");
    Json embed = outcome.posts[0].json["embeds"][0];
    // The time differs on each run, so only its shape is checked: UTC with exactly three digits of
    // milliseconds. It is then erased so the rest can be compared exactly.
    EXPECT_TRUE(std::regex_match(embed.value("timestamp", ""), iso8601)) << embed.dump();
    embed.erase("timestamp");
    // Whole-object equality, so an extra or missing embed field fails as well. Kind 1, for
    // example, needs the warning title and colour 0xE67E22.
    EXPECT_EQ(embed, (Json{{"title", titles[c.kind]},
                           {"description", kRestart},
                           {"color", colours[c.kind]},
                           {"footer", {{"text", "By: member"}}}}));
  }
}

TEST_F(AnnounceCommand, AMessageTheEmbedCannotHoldIsRefusedBeforeAnythingGoesOut) {
  // Characters, not bytes: each of these letters takes two.
  set_up(TxAdmin::answers, kGeneral);
  // The second message is one character over the limit of 4096 and the first is well past it, in
  // plain one-byte letters.
  for (const std::string& message : {std::string(5000, 'x'), qbh::testing::repeated("ب", 4097)}) {
    const Outcome refused = announce(0, message);
    EXPECT_EQ(refused.reply, ephemeral_text("❌ خطأ / Error: the message is longer than 4096 characters"));
    EXPECT_TRUE(refused.broadcasts.empty());
    EXPECT_TRUE(refused.posts.empty());
  }

  // Exactly at the limit: 4096 characters but 8192 bytes, so a check that counted bytes would
  // refuse it.
  const Outcome longest = announce(0, qbh::testing::repeated("ب", 4096));
  EXPECT_EQ(longest.reply, public_text("📢 تم إرسال الإعلان / Announcement sent"));
  EXPECT_EQ(longest.broadcasts.size(), 1U);
  ASSERT_EQ(longest.posts.size(), 1U);
  // The full text must arrive, so shortening it to fit would fail here.
  EXPECT_EQ(longest.posts[0].json["embeds"][0]["description"], qbh::testing::repeated("ب", 4096));
}

}  // namespace
}  // namespace qbh::discord_bot
