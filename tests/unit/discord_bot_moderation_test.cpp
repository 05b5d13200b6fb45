// /kick, /ban and /warn through the fake Discord and the fake txAdmin: the moderator's reply for
// each txAdmin outcome, what txAdmin received, the log entry, their registration, a slow txAdmin,
// texts beyond Discord's limits and a client another exchange holds.
#include "core/text_match.hpp"
#include "discord/command_definition.hpp"
#include "discord_bot/commands/command_list.hpp"
#include "discord_bot/commands/moderation.hpp"
#include "discord_bot/services/txadmin.hpp"
#include "fakes/fake_txadmin.hpp"
#include "support/bot_events.hpp"
#include "support/long_text.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <thread>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::EventBot;
using testing::FakeDiscord;
using testing::FakeTxAdmin;
using testing::TxAdminFault;
using testing::TxAdminReply;

// Upper bound for waits on something that must happen. It has to exceed the slowest scripted
// exchange, such as the 2 s request time-out or the 2.5 s slow kick.
constexpr auto kPatience = 10s;
// How long a test looks for a log entry that must not come.
constexpr auto kNoEntryWait = 300ms;
// Log entries go to the fake's status channel, so any message counted there is taken for a log
// entry.
constexpr std::uint64_t kLogsChannel = FakeDiscord::kStatusChannelId;
const std::string kLogsRoute = fmt::format("/channels/{}/messages", kLogsChannel);

// Takes the shared test configuration and changes only the logs channel. The configuration holds
// the id as text, hence the conversion.
BotConfig logging_config() {
  BotConfig config = testing::event_bot_config();
  config.logs_channel_id = std::to_string(kLogsChannel);
  return config;
}

// Two seconds is short enough for the time-out row, whose reply is held back 4 s, to fail quickly.
// The other limits keep their defaults.
TxAdminLimits quick_txadmin_limits() {
  TxAdminLimits limits;
  limits.http.request_timeout = 2s;
  return limits;
}

// Type 3 is Discord's string option, so a player given as "12" travels as text, not as a number.
Json option(const std::string& name, const std::string& value) {
  return Json{{"name", name}, {"type", 3}, {"value", value}};
}

using testing::repeated;

// GoogleTest builds a new fixture for each test, so the log channel starts empty. Within one test
// its entries accumulate, which is why the tests compare against a count taken beforehand.
class ModerationCommands : public ::testing::Test {
 protected:
  // The limits are a parameter because the bot receives them at construction; a derived fixture
  // can't change them through this constructor's body afterwards.
  explicit ModerationCommands(discord::DiscordLimits limits = testing::short_discord_limits())
      : bot(logging_config(), {}, {}, bot_commands(), limits) {}

  // The bot's shared client, logged in to `fake`.
  void connect(FakeTxAdmin& fake, const TxAdminLimits& limits = quick_txadmin_limits()) {
    // The login happens before the client is handed to the bot, and the fake records it, so login
    // counts start at 1. A failed ASSERT here leaves only this helper, not the calling test.
    TxAdminClient client = create_txadmin_client(fake.port(), limits);
    ASSERT_TRUE(txadmin_login(client, FakeTxAdmin::kDefaultUsername, FakeTxAdmin::kDefaultPassword));
    bot.data().txadmin_client->put(std::move(client));
  }

  // Every answer the invocation got, once it has one that is not a deferral.
  std::vector<Json> answers(std::uint64_t interaction) {
    // EXPECT rather than ASSERT, because a function that returns a value can't use ASSERT. After a
    // time-out the vector comes back empty and last_answer() turns it into a null Json.
    EXPECT_TRUE(bot.fake().wait_until([&] { return !bot.fake().answers_of(interaction).empty(); }, kPatience))
        << "interaction " << interaction << " was never answered";
    return bot.fake().answers_of(interaction);
  }
  // With a deferral followed by an edit, this yields the final answer; first_callback() yields
  // what came first.
  Json last_answer(std::uint64_t interaction) {
    const auto all = answers(interaction);
    return all.empty() ? Json() : all.back();
  }

  // The first callback's data: what the channel would see before any edit.
  Json first_callback(std::uint64_t interaction) {
    // Only a callback Discord accepted with 204 counts; a refused one never reached the channel.
    // If none was accepted the result is null.
    for (const auto& request : bot.fake().requests_to("POST", fmt::format("/interactions/{}/", interaction))) {
      if (request.status == 204) return request.json;
    }
    return Json();
  }

  // The log entries posted so far.
  std::vector<Json> log_entries() { return bot.fake().messages(kLogsChannel); }
  // `already` serves as both the old count and the index of the new entry: with 2 entries present
  // it waits for a third and reads at(2). Take the count before injecting the command, or the
  // entry may already be included.
  std::optional<Json> awaited_log_entry(std::size_t already = 0) {
    if (!bot.fake().wait_until([&] { return log_entries().size() > already; }, kPatience)) return std::nullopt;
    return log_entries().at(already)["embeds"][0];
  }
  // Absence can't be awaited, so this always sleeps the full 300 ms before comparing the counts.
  bool no_log_entry_after(std::size_t already) {
    std::this_thread::sleep_for(kNoEntryWait);
    return log_entries().size() == already;
  }

  EventBot bot;
};

// Flattens each field to [name, value, inline] so a test can compare a whole list with a literal,
// order included. An absent `inline` reads as false, and an embed without fields gives an empty
// array.
Json fields_of(const Json& embed) {
  Json out = Json::array();
  for (const auto& field : embed.value("fields", Json::array())) {
    out.push_back(Json::array({field["name"], field["value"], field.value("inline", false)}));
  }
  return out;
}

// ---- every txAdmin outcome, one table ----

struct OutcomeRow {
  // Names the row in SCOPED_TRACE, so a failure inside the loop tells which outcome broke.
  const char* name;
  // When false, connect() is skipped and the bot's client slot stays cleared.
  bool client = true;
  // Changes the fake after the login has succeeded; without a script the fake keeps its default
  // behaviour.
  std::function<void(FakeTxAdmin&)> script;
  // The reply's text, or the start of it (`prefix`); empty: the success embed.
  std::string reply;
  // For replies whose tail is not pinned by the test, such as the detail after "request failed: ".
  bool prefix = false;
  // Counts every attempt, a repeat after a renewed login included.
  std::size_t kick_requests = 0;
  std::size_t logins = 1;  // the shared client's own included
  bool logged = false;
};

TEST_F(ModerationCommands, EachTxAdminOutcomeGetsItsReplyAndOnlyAcceptedActionsAreLogged) {
  const std::string kSuccess;
  // The counts pin the retry rule. One logout costs a second login and a second kick, giving 2 and
  // 2. A second logout ends the matter, still at 2 and 2, with no third try. A time-out is not
  // repeated: 1 kick, 1 login.
  const OutcomeRow rows[] = {
      {"no client", false, {}, "❌ خطأ / Error: txAdmin is not connected", false, 0, 0, false},
      {"accepted", true, {}, kSuccess, false, 1, 1, true},
      {"404 with a text body", true,
       [](FakeTxAdmin& fake) { fake.route("POST", "/player/kick", TxAdminReply::text(404, "no such player")); },
       "❌ فشل الطرد / Kick failed: HTTP 404 Not Found: no such player", false, 1, 1, false},
      {"logout, then accepted", true, [](FakeTxAdmin& fake) { fake.fault("/player/kick", TxAdminFault::logout(), 1); },
       kSuccess, false, 2, 2, true},
      {"logout twice", true, [](FakeTxAdmin& fake) { fake.fault("/player/kick", TxAdminFault::logout(), 2); },
       "❌ فشل الطرد / Kick failed: no session", false, 2, 2, false},
      {"renewal login refused", true,
       [](FakeTxAdmin& fake) {
         // The password changes only after connect() has logged in. The kick then meets a logout,
         // the renewal is refused, and the kick is not sent again: 1 kick, 2 logins.
         fake.fault("/player/kick", TxAdminFault::logout(), 1);
         fake.set_credentials(FakeTxAdmin::kDefaultUsername, "changed since");
       },
       "❌ خطأ / Error: txAdmin authentication failed: ", true, 1, 2, false},
      {"time-out", true, [](FakeTxAdmin& fake) { fake.fault("/player/kick", TxAdminFault::slow(4s), 1); },
       "❌ خطأ / Error: txAdmin request failed: ", true, 1, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeTxAdmin txadmin;
    // The bot outlives the rows but each fake does not, so the client left by the previous row,
    // logged in to a fake that is gone, must be dropped first.
    bot.data().txadmin_client->clear();
    if (row.client) connect(txadmin);
    // Must follow connect(): a fault or changed password set earlier could disturb the first
    // login.
    if (row.script) row.script(txadmin);
    const std::size_t entries = log_entries().size();

    const auto kick = bot.fake().inject_command("kick", Json::array({option("player", "Bob"), option("reason", "AFK")}));
    const Json reply = last_answer(kick);
    // Flag 64 marks a message ephemeral. It is checked on the first callback because that one
    // fixes who sees the answer, and it holds for successes as well as failures.
    EXPECT_EQ(first_callback(kick)["data"]["flags"], 64) << first_callback(kick).dump();
    if (row.reply.empty()) {
      ASSERT_EQ(reply["embeds"].size(), 1U) << reply.dump();
      const Json embed = reply["embeds"][0];
      EXPECT_EQ(embed["title"], kKickedTitle);
      EXPECT_EQ(embed["description"], "**Bob**\nالسبب / Reason: AFK");
      EXPECT_EQ(embed["color"], 0xE67E22);
      EXPECT_TRUE(embed.contains("timestamp"));
      EXPECT_FALSE(embed.contains("footer"));
      EXPECT_FALSE(embed.contains("fields"));
    } else if (row.prefix) {
      EXPECT_TRUE(reply.value("content", "").starts_with(row.reply)) << reply.dump();
    } else {
      EXPECT_EQ(reply.value("content", ""), row.reply) << reply.dump();
    }

    const auto kicks = txadmin.requests_to("/player/kick");
    EXPECT_EQ(kicks.size(), row.kick_requests);
    // Parsed before comparing, so key order doesn't matter. The loop covers repeats too: a retried
    // kick must carry the same player and reason.
    for (const auto& request : kicks) EXPECT_EQ(Json::parse(request.body), (Json{{"player", "Bob"}, {"reason", "AFK"}}));
    EXPECT_EQ(txadmin.requests_to("/auth/password").size(), row.logins);

    if (row.logged) {
      const auto entry = awaited_log_entry(entries);
      ASSERT_TRUE(entry);
      EXPECT_EQ((*entry)["title"], "طرد لاعب / Player Kicked");
      EXPECT_EQ(fields_of(*entry), Json::parse(R"([["By / بواسطة", "member", true], ["Target / الهدف", "Bob", true],
                                                   ["Details / التفاصيل", "AFK", false]])"));
    } else {
      EXPECT_TRUE(no_log_entry_after(entries));
    }
  }
}

// ---- each command's texts ----

struct CommandRow {
  const char* command;
  Json options;
  const char* path;
  // Compared as a whole object, so an extra or missing key fails the row.
  Json txadmin_body;
  const char* title;
  // Also used as the trace label, since the two ban rows share their command name.
  const char* description;
  std::uint32_t colour;
  const char* log_title;
  // The entry's last field. A ban joins duration and reason, as in "7d — cheating"; the others
  // show the reason alone.
  const char* details;
};

TEST_F(ModerationCommands, EachCommandSendsItsTextsAndAMissingReasonIsNamedEverywhere) {
  // Where the reason is left out, "No reason provided" must appear in the body sent to txAdmin, in
  // the reply and in the log entry alike.
  const CommandRow rows[] = {
      {"kick", Json::array({option("player", "12")}), "/player/kick",
       Json{{"player", "12"}, {"reason", "No reason provided"}}, "👢 تم الطرد / Player Kicked",
       "**12**\nالسبب / Reason: No reason provided", 0xE67E22, "طرد لاعب / Player Kicked", "No reason provided"},
      {"ban", Json::array({option("player", "Ali"), option("duration", "permanent")}), "/player/ban",
       Json{{"player", "Ali"}, {"duration", "permanent"}, {"reason", "No reason provided"}}, "🔨 تم الحظر / Player Banned",
       "**Ali**\nالمدة / Duration: permanent\nالسبب / Reason: No reason provided", 0xE74C3C,
       "حظر لاعب / Player Banned", "permanent — No reason provided"},
      {"ban", Json::array({option("player", "Ali"), option("duration", "7d"), option("reason", "cheating")}),
       "/player/ban", Json{{"player", "Ali"}, {"duration", "7d"}, {"reason", "cheating"}}, "🔨 تم الحظر / Player Banned",
       "**Ali**\nالمدة / Duration: 7d\nالسبب / Reason: cheating", 0xE74C3C, "حظر لاعب / Player Banned", "7d — cheating"},
      {"warn", Json::array({option("player", "Sara"), option("reason", "language")}), "/player/warn",
       Json{{"player", "Sara"}, {"reason", "language"}}, "⚠️ تحذير / Player Warned", "**Sara**\nالسبب / Reason: language",
       0xF1C40F, "تحذير لاعب / Player Warned", "language"},
  };
  FakeTxAdmin txadmin;
  connect(txadmin);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.description);
    const std::size_t entries = log_entries().size();
    // One fake serves all rows and two of them use /player/ban, so the second ban starts from 1
    // and must end at 2.
    const std::size_t sent = txadmin.requests_to(row.path).size();
    const auto id = bot.fake().inject_command(row.command, row.options);
    const Json reply = last_answer(id);
    ASSERT_EQ(reply["embeds"].size(), 1U) << reply.dump();
    EXPECT_EQ(reply["embeds"][0]["title"], row.title);
    EXPECT_EQ(reply["embeds"][0]["description"], row.description);
    EXPECT_EQ(reply["embeds"][0]["color"], row.colour);
    const auto requests = txadmin.requests_to(row.path);
    ASSERT_EQ(requests.size(), sent + 1);
    EXPECT_EQ(Json::parse(requests.back().body), row.txadmin_body);

    const auto entry = awaited_log_entry(entries);
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["title"], row.log_title);
    // Only the last field is compared, as it is the one whose composition differs between
    // commands.
    EXPECT_EQ(fields_of(*entry).back(), Json::array({"Details / التفاصيل", row.details, false}));
  }
}

TEST_F(ModerationCommands, EveryFailureIsSeenByTheModeratorAlone) {
  // No client: each command answers ephemerally, with the configuration's reason.
  const std::pair<const char*, Json> invocations[] = {
      {"kick", Json::array({option("player", "Bob")})},
      {"ban", Json::array({option("player", "Bob"), option("duration", "1h")})},
      {"warn", Json::array({option("player", "Bob"), option("reason", "x")})},
  };
  // connect() has not run yet, so the bot has no client. Comparing the whole answer shows that the
  // text and the ephemeral flag arrive together and nothing else does.
  for (const auto& [command, options] : invocations) {
    SCOPED_TRACE(command);
    const auto id = bot.fake().inject_command(command, options);
    EXPECT_EQ(last_answer(id), (Json{{"content", "❌ خطأ / Error: txAdmin is not connected"}, {"flags", 64}}));
  }
  FakeTxAdmin txadmin;
  connect(txadmin);
  // Set after the login. A 4xx and a 5xx are reported the same way: status code, reason phrase,
  // then the body's text.
  txadmin.route("POST", "/player/ban", TxAdminReply::text(400, "bad duration"));
  txadmin.route("POST", "/player/warn", TxAdminReply::text(500, "down"));
  // The reply quoting HTTP 400 shows that the duration "soon" went out to txAdmin and was turned
  // down there, not by the bot.
  const auto ban = bot.fake().inject_command("ban", Json::array({option("player", "Bob"), option("duration", "soon")}));
  EXPECT_EQ(last_answer(ban),
            (Json{{"content", "❌ فشل الحظر / Ban failed: HTTP 400 Bad Request: bad duration"}, {"flags", 64}}));
  const auto warn = bot.fake().inject_command("warn", Json::array({option("player", "Bob"), option("reason", "x")}));
  EXPECT_EQ(last_answer(warn),
            (Json{{"content", "❌ فشل التحذير / Warn failed: HTTP 500 Internal Server Error: down"}, {"flags", 64}}));
}

// ---- registration ----

// What Discord receives is the fixture the bot's run test compares (discord/bot_registration.json);
// how a slow body is deferred is the framework's alone.
TEST(ModerationRegistration, ModerationDefersForTheModeratorAlonePlayersForTheChannel) {
  for (const auto& command : bot_commands()) {
    SCOPED_TRACE(command.name);
    if (command.name == "kick" || command.name == "ban" || command.name == "warn") {
      EXPECT_TRUE(command.defer_ephemeral);
      EXPECT_EQ(command.required_permissions, 0U);  // the guild's command permissions decide
    }
    if (command.name == "players") {
      EXPECT_FALSE(command.defer_ephemeral);
    }
  }
}

// ---- a slow txAdmin ----

discord::DiscordLimits discords_own_defer_time() {
  // Starts from the short test limits and puts back only the framework's default deferral delay,
  // so the other waits stay short.
  auto limits = testing::short_discord_limits();
  limits.framework.defer_after = discord::FrameworkLimits{}.defer_after;
  return limits;
}

class SlowModeration : public ModerationCommands {
 protected:
  SlowModeration() : ModerationCommands(discords_own_defer_time()) {}
};

TEST_F(SlowModeration, ASlowTxAdminIsDeferredEphemerallyAndTheAnswerEditsTheDeferral) {
  FakeTxAdmin txadmin;
  connect(txadmin, TxAdminLimits{});  // txAdmin's own 10 s per request
  // Longer than the deferral delay, so the bot must defer, yet well within the 10 s request limit,
  // so the kick still succeeds.
  txadmin.fault("/player/kick", TxAdminFault::slow(2500ms), 1);
  const auto kick = bot.fake().inject_command("kick", Json::array({option("player", "Bob")}));
  const Json reply = last_answer(kick);
  // Type 5 is the deferred reply. Being the only callback, it shows that the answer didn't come as
  // a second callback; the single PATCH below is the edit that carried it.
  EXPECT_EQ(bot.fake().callbacks_of(kick), std::vector<int>{5});
  EXPECT_EQ(first_callback(kick), (Json{{"type", 5}, {"data", {{"flags", 64}}}}));
  ASSERT_EQ(reply["embeds"].size(), 1U) << reply.dump();
  EXPECT_EQ(reply["embeds"][0]["title"], kKickedTitle);
  EXPECT_EQ(bot.fake().requests_to("PATCH", "/webhooks/").size(), 1U);
  EXPECT_TRUE(awaited_log_entry());
}

TEST_F(ModerationCommands, AnActionTxAdminAcceptedIsLoggedEvenWhenDiscordTookNoAnswer) {
  FakeTxAdmin txadmin;
  connect(txadmin);
  // The interaction is gone before txAdmin has answered: neither the deferral nor the answer lands.
  bot.fake().set_interaction_window(100ms);
  // At 600 ms the ban outlasts the 100 ms interaction window, so it is accepted when nobody can be
  // answered any more.
  txadmin.fault("/player/ban", TxAdminFault::slow(600ms), 1);
  const auto ban = bot.fake().inject_command(
      "ban", Json::array({option("player", "Bob"), option("duration", "1d"), option("reason", "spam")}));
  // The log entry is the signal to wait for; answers() would run out its full patience, as no
  // answer lands.
  const auto entry = awaited_log_entry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(fields_of(*entry).back(), Json::array({"Details / التفاصيل", "1d — spam", false}));
  EXPECT_TRUE(bot.fake().callbacks_of(ban).empty());
  // Discord's refusal must not make the bot send the ban a second time.
  EXPECT_EQ(txadmin.requests_to("/player/ban").size(), 1U);
}

TEST_F(ModerationCommands, ALogsChannelTheBotCannotWriteToLeavesTheReplyAsItWas) {
  FakeTxAdmin txadmin;
  connect(txadmin);
  bot.fake().script("POST", kLogsRoute,
                    {403, Json{{"code", 50001}, {"message", "Missing Access"}}, {}});
  const auto kick = bot.fake().inject_command("kick", Json::array({option("player", "Bob")}));
  // Waits until the bot has tried to post the entry; the pause after it gives a stray second
  // answer time to show up.
  ASSERT_TRUE(bot.fake().wait_for_requests("POST", kLogsRoute, 1, kPatience));
  std::this_thread::sleep_for(kNoEntryWait);
  // One answer, the embed: the refused entry reaches neither the moderator nor the error hook.
  const auto all = answers(kick);
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0]["embeds"][0]["title"], kKickedTitle);
  EXPECT_TRUE(log_entries().empty());
}

// ---- Discord's limits ----

TEST_F(ModerationCommands, TextsBeyondDiscordsLimitsStillReachTheModeratorAndTheLog) {
  FakeTxAdmin txadmin;
  connect(txadmin);
  // Each of these letters takes two bytes in UTF-8, so a limit counted in bytes would cut at a
  // different place than one counted in code points.
  const std::string player = repeated("ل", 6000);
  const std::string reason = repeated("س", 6000);
  const auto kick = bot.fake().inject_command("kick", Json::array({option("player", player), option("reason", reason)}));
  const Json reply = last_answer(kick);
  ASSERT_EQ(reply["embeds"].size(), 1U) << reply.dump().substr(0, 300);
  const std::string description = reply["embeds"][0]["description"];
  // The embed description limit, with the closing "…" counted in it.
  EXPECT_EQ(text::code_point_count(description), 4096U);
  EXPECT_TRUE(description.starts_with("**ل"));
  EXPECT_TRUE(description.ends_with("…"));
  // txAdmin gets the texts as typed.
  EXPECT_EQ(Json::parse(txadmin.requests_to("/player/kick").back().body), (Json{{"player", player}, {"reason", reason}}));
  const auto entry = awaited_log_entry();
  ASSERT_TRUE(entry);
  const Json fields = fields_of(*entry);
  ASSERT_EQ(fields.size(), 3U);
  // 1023 letters plus "…" make 1024, the limit for a field value. Player and reason are shortened
  // separately.
  EXPECT_EQ(fields[1][1], repeated("ل", 1023) + "…");
  EXPECT_EQ(fields[2][1], repeated("س", 1023) + "…");

  // A panel's whole error page in the failure text.
  const std::string page = "<html>" + std::string(50 * 1024, 'x') + "</html>";
  txadmin.route("POST", "/player/kick", TxAdminReply::text(404, page, "text/html"));
  const auto failed = bot.fake().inject_command("kick", Json::array({option("player", "Bob")}));
  const std::string content = last_answer(failed).value("content", "");
  EXPECT_TRUE(content.starts_with("❌ فشل الطرد / Kick failed: HTTP 404 Not Found: <html>xxx")) << content.substr(0, 100);
  EXPECT_EQ(text::code_point_count(content), 2000U);
  EXPECT_TRUE(content.ends_with("…"));
}

// ---- a client another exchange holds ----

TEST_F(ModerationCommands, AClientHeldPastTheBoundAnswersBusyWithoutCallingTxAdmin) {
  FakeTxAdmin txadmin;
  connect(txadmin);
  // Keeps the wait for the held client far below the test's patience, so the busy answer arrives
  // in time.
  bot.data().txadmin_lock_wait = 200ms;
  const std::size_t entries = log_entries().size();
  {
    // The guard holds the client until the block ends, so the answer must be awaited inside it.
    // Released sooner, the kick could get the client and go through.
    const auto held = bot.data().txadmin_client->lock();
    const auto kick = bot.fake().inject_command("kick", Json::array({option("player", "Bob")}));
    EXPECT_EQ(last_answer(kick), (Json{{"content", "❌ خطأ / Error: txAdmin is busy"}, {"flags", 64}}));
  }
  // Checked after the release, so a kick that merely waited for the client and then went out would
  // have a chance to show.
  EXPECT_TRUE(txadmin.requests_to("/player/kick").empty());
  EXPECT_TRUE(no_log_entry_after(entries));
}

}  // namespace
}  // namespace qbh::discord_bot
