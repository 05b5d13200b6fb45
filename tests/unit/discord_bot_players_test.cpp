// /players: the count, percent and bar against the capacity, the listed lines, and what the
// members and the operator see when txAdmin cannot be asked.
#include "core/text_match.hpp"
#include "discord_bot/commands/command_list.hpp"
#include "discord_bot/commands/players.hpp"
#include "fakes/fake_txadmin.hpp"
#include "support/bot_events.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::EventBot;
using testing::FakeTxAdmin;

// Longest wait for the fake to record an answer; past it the expectation in players_reply fails.
constexpr auto kPatience = 10s;
const std::string kNobody = "لا يوجد لاعبين متصلين / No players online";
// The whole description for nobody online. The failure tests expect this same text, so a member
// cannot tell an empty server from a txAdmin that gave no answer.
const std::string kEmptyServer = "**اللاعبين / Players:** 0/64\n░░░░░░░░░░ 0%\n\n" + kNobody;

// Ids start at 1, so list position, id and name agree: entry 25 must print as "25. `[25]` P25".
std::vector<TxAdminPlayer> numbered_players(int count) {
  std::vector<TxAdminPlayer> players;
  for (int i = 1; i <= count; ++i) players.push_back({i, fmt::format("P{}", i), std::nullopt});
  return players;
}

// Ends in the blank line before the list, so a test can append the expected lines directly.
std::string header(int count, const std::string& bar, int percent) {
  return fmt::format("**اللاعبين / Players:** {}/64\n{} {}%\n\n", count, bar, percent);
}

TEST(PlayersEmbed, CountPercentAndBarFollowTheCapacity) {
  struct Row {
    int count;
    const char* bar;
    int percent;
  };
  // The percent is cut down while the bar rounds to the nearest of ten cells: 5 of 64 is 7.8%,
  // shown as 7, yet its 0.78 of a cell draws one. 16 of 64 is 2.5 cells and draws three. At 70 the
  // bar stops at ten cells but the percent runs on to 109.
  const Row rows[] = {
      {0, "░░░░░░░░░░", 0},  {3, "░░░░░░░░░░", 4},    {5, "█░░░░░░░░░", 7},  {16, "███░░░░░░░", 25},
      {64, "██████████", 100}, {70, "██████████", 109}, {30, "█████░░░░░", 46},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.count);
    const discord::Embed embed = build_players_embed(numbered_players(row.count));
    EXPECT_EQ(embed.title, kPlayersTitle);
    EXPECT_EQ(embed.color, 0x4DB8E8U);
    EXPECT_TRUE(embed.fields.empty());
    EXPECT_FALSE(embed.footer);
    ASSERT_TRUE(embed.description);
    // Only the start is compared, because the list or the nobody-online text follows it.
    EXPECT_TRUE(embed.description->starts_with(header(row.count, row.bar, row.percent))) << *embed.description;
  }
}

TEST(PlayersEmbed, TheFirstTwentyFiveAreListedInTxAdminsOrderAndTheRestCounted) {
  EXPECT_EQ(build_players_embed({}).description, kEmptyServer);

  const auto three = build_players_embed(numbered_players(3)).description.value_or("");
  EXPECT_EQ(three, header(3, "░░░░░░░░░░", 4) + "1. `[1]` P1\n2. `[2]` P2\n3. `[3]` P3\n");

  const auto thirty = build_players_embed(numbered_players(30)).description.value_or("");
  EXPECT_NE(thirty.find("25. `[25]` P25\n"), std::string::npos);
  EXPECT_EQ(thirty.find("26. "), std::string::npos);
  // 30 players less the 25 listed leaves 5. This closing text has no newline after it, unlike a
  // list that fits.
  EXPECT_TRUE(thirty.ends_with("P25\n\n... و 5 آخرين / and 5 more")) << thirty;

  const auto seventy = build_players_embed(numbered_players(70)).description.value_or("");
  EXPECT_TRUE(seventy.ends_with("\n... و 45 آخرين / and 45 more"));

  // A default player has id 0 and no name; a missing name must still give a line.
  const auto anonymous = build_players_embed({TxAdminPlayer{}, TxAdminPlayer{7, std::nullopt, std::nullopt}});
  EXPECT_TRUE(anonymous.description->ends_with("1. `[0]` Unknown\n2. `[7]` Unknown\n")) << *anonymous.description;
}

TEST(PlayersEmbed, LongNamesFromTheGameStayWithinTheDescriptionLimit) {
  std::vector<TxAdminPlayer> players;
  // The names alone are 25 times 300, or 7500 characters, so the text has to be cut.
  for (int i = 0; i < 25; ++i) players.push_back({i, std::string(300, 'n'), std::nullopt});
  const auto description = build_players_embed(players).description.value_or("");
  // Counted in code points, as the Arabic header and the bar take several bytes per character. The
  // closing ellipsis is part of the 4096.
  EXPECT_EQ(text::code_point_count(description), 4096U);
  EXPECT_TRUE(description.ends_with("…"));
}

// ---- through Discord and txAdmin ----

class PlayersCommand : public ::testing::Test {
 public:
  // Public because the row lambdas below call it through a PlayersCommand reference, which
  // protected access would not allow. The client is logged in before the bot receives it.
  void connect(FakeTxAdmin& fake) {
    TxAdminClient client = create_txadmin_client(fake.port());
    ASSERT_TRUE(txadmin_login(client, FakeTxAdmin::kDefaultUsername, FakeTxAdmin::kDefaultPassword));
    bot.data().txadmin_client->put(std::move(client));
  }
  // Gives the last recorded answer, or a null Json after a timeout, which has already been
  // reported as a failure.
  Json players_reply() {
    const auto id = bot.fake().inject_command("players", Json::array());
    EXPECT_TRUE(bot.fake().wait_until([&] { return !bot.fake().answers_of(id).empty(); }, kPatience));
    const auto answers = bot.fake().answers_of(id);
    return answers.empty() ? Json() : answers.back();
  }

 protected:
  std::string description() {
    const Json reply = players_reply();
    // A reply without embeds is returned whole, so a failed comparison prints what came instead.
    return reply.contains("embeds") ? reply["embeds"][0].value("description", "") : reply.dump();
  }

  // Declared before the bot, so it is built first and destroyed last and outlives everything the
  // bot logs.
  testing::LogCapture logs;
  EventBot bot{testing::event_bot_config(), {}, {}, bot_commands()};
};

TEST_F(PlayersCommand, TheListIsAnsweredPubliclyWithItsTimestamp) {
  FakeTxAdmin txadmin;
  connect(txadmin);
  // One player comes as an object and one as an array of id, name and identifiers; both forms must
  // be read.
  txadmin.set_players(Json::parse(R"([{"id": 4, "name": "Layla", "identifiers": ["license:1"]}, [9, "Omar", []]])"));
  const Json reply = players_reply();
  // An ephemeral reply would carry flags.
  EXPECT_FALSE(reply.contains("flags"));
  ASSERT_EQ(reply["embeds"].size(), 1U);
  EXPECT_EQ(reply["embeds"][0]["description"], header(2, "░░░░░░░░░░", 3) + "1. `[4]` Layla\n2. `[9]` Omar\n");
  EXPECT_EQ(reply["embeds"][0]["color"], 0x4DB8E8);
  EXPECT_TRUE(reply["embeds"][0].contains("timestamp"));
}

TEST_F(PlayersCommand, WithoutAnAnswerTheServerShowsEmptyAndOnlyAFailureReachesTheLog) {
  struct Row {
    const char* name;
    std::function<void(PlayersCommand&, std::optional<FakeTxAdmin>&)> prepare;
    const char* warning;  // nullptr: none
  };
  // Nothing clears the log between rows, so the row that expects no warning has to stay first.
  const Row rows[] = {
      {"no client", [](PlayersCommand&, std::optional<FakeTxAdmin>&) {}, nullptr},
      {"an object instead of a list",
       [](PlayersCommand& test, std::optional<FakeTxAdmin>& fake) {
         fake.emplace();
         test.connect(*fake);
         fake->set_players(Json{{"players", Json::array()}});
       },
       "Could not list the players through txAdmin: Failed to parse players: "},
      {"txAdmin down",
       [](PlayersCommand& test, std::optional<FakeTxAdmin>& fake) {
         fake.emplace();
         test.connect(*fake);
         // The bot keeps its logged-in client, but the server behind it is gone.
         fake.reset();
       },
       "Could not list the players through txAdmin: txAdmin get players failed: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bot.data().txadmin_client->clear();
    std::optional<FakeTxAdmin> txadmin;
    row.prepare(*this, txadmin);
    EXPECT_EQ(description(), kEmptyServer);
    if (row.warning) {
      EXPECT_TRUE(logs.contains(row.warning)) << logs.text();
    } else {
      EXPECT_FALSE(logs.contains("Could not list the players")) << logs.text();
    }
  }
}

TEST_F(PlayersCommand, AClientHeldPastTheBoundShowsAnEmptyServerAndWarns) {
  FakeTxAdmin txadmin;
  connect(txadmin);
  txadmin.set_players(Json::parse(R"([{"id": 1, "name": "A"}])"));
  // Far below kPatience, so the command gives up on the lock long before the test gives up on the
  // command.
  bot.data().txadmin_lock_wait = 200ms;
  {
    // Held until the end of this block, so the command runs wholly while the client is taken.
    const auto held = bot.data().txadmin_client->lock();
    EXPECT_EQ(description(), kEmptyServer);
  }
  EXPECT_TRUE(logs.contains("Could not list the players through txAdmin: txAdmin is busy"));
  // The wait ended before txAdmin was asked, so the listed player could not appear.
  EXPECT_TRUE(txadmin.requests_to("/player/search").empty());
}

}  // namespace
}  // namespace qbh::discord_bot
