// The bot's run against the fake Discord: a start connects, registers and reports "connected" once;
// reconnections repeat none of it; fatal closes and a refused registration are reported as the bot's
// error; a stop ends the run from every state, within its bounds, and leaves no connection open; starts
// and stops run one at a time, and a stopped run's status loop ends whatever the next run does.
#include "app/cleanup.hpp"
#include "core/record_fields.hpp"
#include "discord/framework.hpp"
#include "discord_bot/admin/lifecycle.hpp"
#include "discord_bot/bot_events.hpp"
#include "discord_bot/stop_bot.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "platform/peers.hpp"
#include "support/bot_runtime.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::BotHarness;
using testing::FakeDiscord;

// Starts and stops a real bot against an in-process fake of Discord and judges it from three
// sides: the events it emitted, the captured log, and the requests, frames and close codes the
// fake saw. One helper brings a bot up to "connected"; another checks what has to be left after a
// stop, whichever state it came from. The bot works on other threads, so expected things are
// awaited up to a deadline, and absent ones are checked after a short quiet spell. Locals are
// destroyed in reverse order, so the bot, declared after the log capture and the fake, ends before
// them.
constexpr auto kPatience = 10s;
// How long a test watches for something that must not happen.
constexpr auto kQuietSpell = 500ms;

// The start's record carries the guild id as text, so the number is turned into a string once
// here.
const std::string kGuild = std::to_string(FakeDiscord::kGuildId);
const Json kConnectedAs = "✅ Connected as QuillBot";

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t occurrences(const std::string& text, const std::string& fragment) {
  std::size_t found = 0;
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++found;
  return found;
}

std::uint16_t gateway_port(const FakeDiscord& fake) { return testing::port_of(fake.gateway_url()); }

// Polls every 20 ms, because a closed socket may take a moment to leave the system's table. It
// returns false on a timeout instead of failing, so that the caller can name the row it was
// checking.
bool no_connection_left(const FakeDiscord& fake) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (testing::established_connections_to(gateway_port(fake)) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A started bot that has reported "connected".
void start_connected(BotHarness& bot, std::size_t nth = 1) {
  auto started = discord_bot_start(bot.context());
  ASSERT_TRUE(started.ok()) << started.error();
  // After a restart the first run's "connected" is still among the recorded events. Passing nth =
  // 2 makes the wait hold out for the new run's own event.
  ASSERT_TRUE(bot.events().wait_for(kStatusEvent, kStatusConnected, kPatience, nth));
}

// Follows one session from the start through two lost connections. The counts at the end show what
// belongs to a run (identify, registration, status, loop) and what a mere reconnection may do,
// which is to resume.
TEST(DiscordBotRun, StartConnectsRegistersOnceAndAReconnectionRepeatsNothing) {
  const testing::LogCapture logs;
  FakeDiscord fake;
  BotHarness bot(&fake);
  bot.store_config();

  auto started = discord_bot_start(bot.context());
  ASSERT_TRUE(started.ok()) << started.error();
  // The start answers with its record without waiting for "connected", which arrives later as an
  // event.
  EXPECT_EQ(encode_record(*started), Json({{"is_running", true}, {"bot_name", "QuillBot"}, {"guild_id", kGuild}}));
  ASSERT_TRUE(bot.events().wait_for(kStatusEvent, kStatusConnected, kPatience));
  // The log line follows the status, and the loop's handle is stored after both.
  ASSERT_TRUE(bot.events().wait_for(kLogEvent, kConnectedAs, kPatience));
  EXPECT_EQ(bot.events().payloads(kLogEvent), std::vector<Json>{kConnectedAs});
  EXPECT_TRUE(fake.wait_until([&] { return bot.state().status_task.has_value(); }, kPatience));

  const auto registrations = fake.requests_to("PUT", "/applications/");
  ASSERT_EQ(registrations.size(), 1U);
  EXPECT_EQ(registrations[0].route, "/applications/" + std::to_string(FakeDiscord::kApplicationId) + "/commands");
  const auto fixture = testing::read_text(std::filesystem::path(QBH_FIXTURES_DIR) / "discord" / "bot_registration.json");
  // The whole request body is compared with the fixture, so a change to a command's name, option
  // or text has to be made in the fixture as well.
  EXPECT_EQ(registrations[0].json, Json::parse(fixture));
  EXPECT_EQ(fake.frames_with_op(2).at(0).d["intents"], 33283);
  EXPECT_TRUE(fake.wait_until([&] { return logs.contains("Status background loop started"); }, kPatience));

  // Interactions from another guild and from DMs are refused before anything else looks at them.
  const auto other_guild = fake.inject_command("status", Json::array(), FakeDiscord::kMemberUserId, 0, 42);
  // With no guild id the interaction counts as a direct message; the 42 above is a guild other
  // than the configured one.
  const auto direct = fake.inject_command("status", Json::array(), FakeDiscord::kMemberUserId, 0, std::nullopt);
  // Both answers must be in before they are indexed below, and they may arrive in either order.
  ASSERT_TRUE(fake.wait_until([&] { return !fake.answers_of(other_guild).empty() && !fake.answers_of(direct).empty(); },
                              kPatience));
  EXPECT_EQ(fake.answers_of(other_guild)[0]["content"], discord::kOtherGuildRefusal);
  EXPECT_EQ(fake.answers_of(direct)[0]["content"], discord::kDirectMessageRefusal);
  // 64 is Discord's ephemeral flag: the refusal is shown to the asking user alone.
  EXPECT_EQ(fake.answers_of(direct)[0]["flags"], 64);

  fake.send_reconnect();
  // Opcode 6 is a resume. Waiting for the first one before dropping the connection keeps the two
  // losses apart, one asked for by the server and one abrupt, so that each has its own resume to
  // count.
  ASSERT_TRUE(fake.wait_until([&] { return fake.frames_with_op(6).size() == 1; }, kPatience));
  fake.drop_connection();
  ASSERT_TRUE(fake.wait_until([&] { return fake.frames_with_op(6).size() == 2; }, kPatience));
  // The checks below are for things that must not have happened a second time, so the bot gets
  // time to do them wrongly.
  std::this_thread::sleep_for(kQuietSpell);
  // Opcode 2 is an identify. One in total means that both reconnections went on with the old
  // session.
  EXPECT_EQ(fake.frames_with_op(2).size(), 1U);
  EXPECT_EQ(fake.requests_to("PUT", "/applications/").size(), 1U);
  EXPECT_EQ(bot.events().count(kStatusEvent, kStatusConnected), 1U);
  EXPECT_EQ(bot.events().count(kStatusEvent, kStatusError), 0U);
  EXPECT_EQ(occurrences(logs.text(), "Status background loop started"), 1U);
  EXPECT_EQ(occurrences(logs.text(), "Bot connected as QuillBot"), 1U);
}

TEST(DiscordBotRun, FatalClosesAreTheBotsErrorAndItStaysRunningUntilAStop) {
  const struct {
    std::uint16_t code;
    std::string text;
  } rows[] = {
      {4004, "Discord refused the bot token (gateway close 4004: Authentication failed)"},
      {4014,
       "the bot may not use the privileged intents it needs (gateway close 4014: Disallowed intent(s)): enable SERVER "
       "MEMBERS INTENT and MESSAGE CONTENT INTENT for the bot in the Discord Developer Portal (Bot, Privileged Gateway "
       "Intents)"},
  };
  for (const auto& row : rows) {
    const testing::LogCapture logs;
    FakeDiscord fake;
    // Has to be set before the start, since the fake closes as soon as the bot identifies.
    fake.set_close_on_identify(row.code);
    BotHarness bot(&fake);
    bot.store_config();
    ASSERT_TRUE(discord_bot_start(bot.context()).ok()) << row.code;
    ASSERT_TRUE(bot.events().wait_for(kStatusEvent, kStatusError, kPatience)) << row.code;
    // The log event is awaited separately because it may come after the status event.
    EXPECT_TRUE(bot.events().wait_for(kLogEvent, "❌ Bot error: " + row.text, kPatience)) << row.code;
    EXPECT_EQ(bot.events().payloads(kLogEvent), std::vector<Json>{"❌ Bot error: " + row.text}) << row.code;
    EXPECT_TRUE(logs.contains("Discord bot error: " + row.text)) << row.code;
    // An error does not end the run: the bot still counts as running, so a second start is refused
    // until someone stops it.
    EXPECT_TRUE(bot.state().running.load()) << row.code;
    EXPECT_EQ(discord_bot_start(bot.context()).error(), kAlreadyRunning) << row.code;
    // A single connection shows that the bot did not try again after the fatal close.
    EXPECT_EQ(fake.connections(), 1) << row.code;
  }
}

TEST(DiscordBotRun, ARefusedRegistrationIsTheBotsErrorAndInteractionsHearItIsNotReady) {
  const testing::LogCapture logs;
  FakeDiscord fake;
  // The gateway works as usual and only the registration call is answered with 403, which
  // separates "logged in" from "ready".
  fake.script("PUT", "/applications/" + std::to_string(FakeDiscord::kApplicationId) + "/commands",
              testing::FakeDiscordReply{403, {{"code", 50001}, {"message", "Missing Access"}}, {}}, 0);
  BotHarness bot(&fake);
  bot.store_config();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(discord_bot_start(bot.context()).ok());
  ASSERT_TRUE(bot.events().wait_for(kStatusEvent, kStatusError, kPatience));
  // This wait polls any condition it is given, so it serves for the bot's events as well as for
  // the fake's own state.
  ASSERT_TRUE(fake.wait_until([&] { return !bot.events().payloads(kLogEvent).empty(); }, kPatience));
  const auto lines = bot.events().payloads(kLogEvent);
  ASSERT_EQ(lines.size(), 1U);
  // The line starts with the bot's own words and, as checked next, also carries the message from
  // Discord's reply, which tells the user the cause.
  EXPECT_TRUE(lines[0].get<std::string>().starts_with("❌ Bot error: Failed to register slash commands: ")) << lines[0];
  EXPECT_NE(lines[0].get<std::string>().find("Missing Access"), std::string::npos) << lines[0];
  EXPECT_TRUE(logs.contains("[ERROR][quillbarrow_host_lib::discord_bot] Discord bot error: Failed to register"));
  // The login itself succeeded and is logged, yet no "connected" status may follow, as checked
  // further down.
  EXPECT_TRUE(logs.contains("Bot connected as QuillBot"));

  const auto interaction = fake.inject_command("status", Json::array());
  ASSERT_TRUE(fake.wait_until([&] { return !fake.answers_of(interaction).empty(); }, kPatience));
  // The gateway stays open after the failure, so interactions still arrive and need an answer.
  EXPECT_EQ(fake.answers_of(interaction)[0]["content"], discord::kNotReadyRefusal);
  EXPECT_EQ(fake.answers_of(interaction)[0]["flags"], 64);
  std::this_thread::sleep_for(kQuietSpell);
  // Ends the capture begun before the start; GoogleTest allows one at a time. The text is dropped
  // because the log capture is what gets checked.
  static_cast<void>(::testing::internal::GetCapturedStderr());
  // Without a registration the run must not get as far as "connected" or its status loop, yet it
  // stays running until a stop.
  EXPECT_EQ(bot.events().count(kStatusEvent, kStatusConnected), 0U);
  EXPECT_FALSE(bot.state().status_task.has_value());
  EXPECT_FALSE(logs.contains("Status background loop started"));
  EXPECT_TRUE(bot.state().running.load());
}

// What a stop must leave, whatever the bot was doing.
void expect_stopped(BotHarness& bot, const FakeDiscord& fake, const testing::LogCapture& logs, const std::string& row) {
  EXPECT_FALSE(bot.state().running.load()) << row;
  EXPECT_FALSE(bot.state().run_task.has_value()) << row;
  EXPECT_FALSE(bot.state().shutdown_tx.has_value()) << row;
  EXPECT_FALSE(bot.state().db_pool.has_value()) << row;
  EXPECT_FALSE(bot.state().status_task.has_value()) << row;
  // A bot that was never started may have no flag. Where one exists it must be set, since it is
  // what tells the run's loop to end.
  if (auto flag = bot.state().status_loop_stop.copy()) {
    EXPECT_TRUE((*flag)->is_set()) << row;
  }
  const auto all = bot.events().all();
  // Guards the index below: with fewer than two events, size() - 2 would wrap round to a huge
  // number.
  ASSERT_GE(all.size(), 2U) << row;
  // The status comes second to last and the log line last, so nothing from the stopped run may be
  // emitted after them.
  EXPECT_EQ(all[all.size() - 2], std::make_pair(std::string(kStatusEvent), Json(kStatusDisconnected))) << row;
  EXPECT_EQ(all.back(), std::make_pair(std::string(kLogEvent), Json(kLogDisconnected))) << row;
  EXPECT_EQ(bot.events().count(kStatusEvent, kStatusDisconnected), 1U) << row;
  // The newline ties the match to the end of a line, so a longer message that starts with the same
  // words is not counted.
  EXPECT_EQ(occurrences(logs.text(), "Discord bot stopped\n"), 1U) << row << logs.text();
  EXPECT_TRUE(no_connection_left(fake)) << row;
}

TEST(DiscordBotRun, AStopFromEveryStateEndsTheRunAndLeavesNoConnection) {
  struct Row {
    std::string name;
    std::function<void(FakeDiscord&)> prepare;
    // Brings the bot into the state and stops it from there.
    std::function<void(BotHarness&, FakeDiscord&)> stop_from;
    std::vector<std::uint16_t> closes;  // what the fake saw
    bool keeps_config;
  };
  const auto stop = [](BotHarness& bot) { discord_bot_stop(bot.context()); };
  const Row rows[] = {
      {"never started", [](FakeDiscord&) {}, [&](BotHarness& bot, FakeDiscord&) { stop(bot); }, {}, false},
      {"connecting", [](FakeDiscord& fake) { fake.set_session_start(0, 5s); },
       [&](BotHarness& bot, FakeDiscord& fake) {
         ASSERT_TRUE(discord_bot_start(bot.context()).ok());
         // By now the start has asked for the gateway's address and the fake is holding back the
         // answer, so the stop arrives before a WebSocket exists.
         ASSERT_TRUE(fake.wait_for_requests("GET", "/gateway/bot", 1, kPatience));
         stop(bot);
         EXPECT_EQ(fake.connections(), 0);
       },
       {}, true},
      {"connected", [](FakeDiscord&) {},
       [&](BotHarness& bot, FakeDiscord&) {
         start_connected(bot);
         stop(bot);
       },
       {1000}, true},
      {"client ended", [](FakeDiscord& fake) { fake.set_close_on_identify(4004); },
       [&](BotHarness& bot, FakeDiscord&) {
         ASSERT_TRUE(discord_bot_start(bot.context()).ok());
         // The error event shows that the fake has already closed the connection. The bot then has
         // no close of its own to send, hence the empty list of codes in this row.
         ASSERT_TRUE(bot.events().wait_for(kStatusEvent, kStatusError, kPatience));
         stop(bot);
       },
       {}, true},
      {"mid-start",
       [](FakeDiscord&) {},
       [&](BotHarness& bot, FakeDiscord& fake) {
         // The start is held before it publishes its run; the stop comes meanwhile and must wait.
         auto held = bot.state().db_pool.lock();
         auto started = std::async(std::launch::async, [&] { return discord_bot_start(bot.context()); });
         // The start gets as far as a gateway connection and then needs the pool's lock, which
         // this thread holds.
         ASSERT_TRUE(fake.wait_until([&] { return fake.connections() == 1; }, kPatience));
         auto stopped = std::async(std::launch::async, [&] { stop(bot); });
         // A timeout is the wanted result here: it shows the stop waiting its turn behind the
         // unfinished start.
         EXPECT_EQ(stopped.wait_for(kQuietSpell), std::future_status::timeout);
         // The lock must go before either result is fetched; the start waits for it and the stop
         // waits for the start.
         held.unlock();
         EXPECT_TRUE(started.get().ok());
         stopped.get();
       },
       {1000}, true},
  };
  // Each row gets a new log, fake and bot, so the counts of one and the exact lists of events and
  // codes are not mixed with another row's.
  for (const auto& row : rows) {
    const testing::LogCapture logs;
    FakeDiscord fake;
    row.prepare(fake);
    BotHarness bot(&fake);
    bot.store_config();
    row.stop_from(bot, fake);
    expect_stopped(bot, fake, logs, row.name);
    // The code reaches the fake on its own thread, perhaps after the stop has returned, so the
    // comparison is repeated until it holds or time runs out.
    EXPECT_TRUE(fake.wait_until([&] { return fake.client_close_codes() == row.closes; }, kPatience)) << row.name;
    // It is the start that fills in the configuration. A stop keeps it, and a bot that was never
    // started has none even though one is stored.
    EXPECT_EQ(bot.state().bot_config.has_value(), row.keeps_config) << row.name;
    // The last start's name stays on show.
    const Json expected_name = row.keeps_config ? Json("QuillBot") : Json(nullptr);
    EXPECT_EQ(encode_record(discord_bot_status(bot.state()))["bot_name"], expected_name) << row.name;
  }
}

TEST(DiscordBotRun, AShardThatNeverAnswersItsCloseIsCutOffAtTheBound) {
  const testing::LogCapture logs;
  FakeDiscord fake;
  auto settings = testing::quick_bot_settings();
  // The bound under test. It is far below the 60 s given to the gateway next, so the time taken
  // shows which of the two ended the wait.
  settings.timings.run_task_wait = 300ms;
  // The gateway itself would wait this long for the close's answer (the WebSocket's own close
  // handshake is bounded by its connect time).
  settings.discord.gateway.close_timeout = 60s;
  settings.discord.gateway.connect_timeout = 60s;
  BotHarness bot(&fake, settings);
  bot.store_config();
  start_connected(bot);
  // From here on the fake takes in nothing more, so the bot's close goes unanswered.
  fake.stop_reading();

  const auto began = std::chrono::steady_clock::now();
  discord_bot_stop(bot.context());
  const auto took = std::chrono::steady_clock::now() - began;
  // At least 300 ms means that the shard was given its full time; under 5 s means that the stop
  // did not sit out the gateway's 60 s.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
  expect_stopped(bot, fake, logs, "never closing");
  // The close was not read, so the fake has no code to show, unlike after an ordinary stop with
  // 1000.
  EXPECT_TRUE(fake.client_close_codes().empty());
}

TEST(DiscordBotRun, AStartAfterAStopIsANewRunWithItsOwnRegistration) {
  const testing::LogCapture logs;
  FakeDiscord fake;
  BotHarness bot(&fake);
  bot.store_config();
  start_connected(bot);
  discord_bot_stop(bot.context());
  start_connected(bot, 2);
  // Two registrations and two identifies: nothing of the first session is reused, in contrast to a
  // reconnection.
  EXPECT_EQ(fake.requests_to("PUT", "/applications/").size(), 2U);
  EXPECT_EQ(fake.frames_with_op(2).size(), 2U);
  EXPECT_EQ(fake.client_close_codes(), std::vector<std::uint16_t>{1000});
  EXPECT_EQ(bot.events().payloads(kStatusEvent), (std::vector<Json>{"connected", "disconnected", "connected"}));
  EXPECT_TRUE(bot.state().running.load());
  // The new run has an unset flag of its own. With the first run's flag, which the stop set, its
  // loop would end at once.
  EXPECT_FALSE((*bot.state().status_loop_stop.copy())->is_set());
  EXPECT_TRUE(fake.wait_until([&] { return occurrences(logs.text(), "Status background loop started") == 2; }, kPatience));
}

// The flag wakes the loop from its wait between ticks: the stop needs neither the interval nor its
// own bound to end it.
TEST(DiscordBotRun, AStopWakesTheStatusLoopFromItsWait) {
  const testing::LogCapture logs;
  FakeDiscord fake;
  auto settings = testing::quick_bot_settings();
  // Both times are 120 s, so a stop that waited for the next tick or for its own bound would
  // overrun the 30 s allowed below.
  settings.timings.status_interval = 120s;
  settings.timings.status_task_wait = 120s;
  BotHarness bot(&fake, settings);
  bot.store_config();
  start_connected(bot);
  ASSERT_TRUE(fake.wait_until([&] { return logs.contains("Status background loop started"); }, kPatience));
  std::this_thread::sleep_for(kQuietSpell);  // into the wait after the first tick

  const auto began = std::chrono::steady_clock::now();
  discord_bot_stop(bot.context());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  EXPECT_TRUE(logs.contains("Status background loop shutting down"));
  expect_stopped(bot, fake, logs, "loop waiting");
}

TEST(DiscordBotRun, TwoStartsAtOnceMakeOneSession) {
  FakeDiscord fake;
  BotHarness bot(&fake);
  bot.store_config();
  auto first = std::async(std::launch::async, [&] { return discord_bot_start(bot.context()); });
  auto second = std::async(std::launch::async, [&] { return discord_bot_start(bot.context()); });
  auto a = first.get();
  auto b = second.get();
  // Exactly one of the two may succeed; which one is left to the scheduler.
  EXPECT_NE(a.ok(), b.ok());
  // Picks the result that failed, whichever it is, to check the reason.
  EXPECT_EQ((a.ok() ? b : a).error(), kAlreadyRunning);
  ASSERT_TRUE(bot.events().wait_for(kStatusEvent, kStatusConnected, kPatience));
  std::this_thread::sleep_for(kQuietSpell);
  EXPECT_EQ(fake.connections(), 1);
  EXPECT_EQ(fake.frames_with_op(2).size(), 1U);
  EXPECT_EQ(bot.events().count(kStatusEvent, kStatusConnected), 1U);
}

TEST(DiscordBotRun, AStoppedRunsStatusLoopEndsThoughANewRunHasStarted) {
  const testing::LogCapture logs;
  FakeDiscord fake;
  auto settings = testing::quick_bot_settings();
  // Short bounds let the stop give up on the hanging loop within a fraction of a second, and the
  // short interval gives the second run several ticks during a quiet spell.
  settings.timings.status_task_wait = 200ms;
  settings.timings.cancel_wait = 100ms;
  settings.timings.status_interval = 100ms;
  // The first run's first tick hangs (a slow Discord, say) until the test lets it go.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Guards the tick counts and the first run's flag, which the bot's threads write and the test
  // reads.
  std::mutex mutex;
  // Each run has its own stop flag, so the flag's address serves as the run's identity.
  std::map<const StopFlag*, int> ticks;
  const StopFlag* first_run = nullptr;
  settings.status_tick = [&](const StatusLoopInputs& inputs, StatusLoopState&) {
    bool hang = false;
    {
      const std::lock_guard lock(mutex);
      // The very first tick settles which run is the first; later ticks are compared with it.
      if (first_run == nullptr) first_run = inputs.stop.get();
      // True once: for the first run while its count is still 0. The count goes up just below, so
      // neither a later tick nor the second run hangs.
      hang = inputs.stop.get() == first_run && ticks[first_run] == 0;
      ++ticks[inputs.stop.get()];
    }
    // Waits after the lock is released. Held here, it would block the second run's ticks and the
    // test's own reading of the counts.
    if (hang) released.wait();
  };
  const auto ticks_of = [&](const StopFlag* flag) {
    const std::lock_guard lock(mutex);
    return ticks[flag];
  };
  const auto first_flag = [&] {
    const std::lock_guard lock(mutex);
    return first_run;
  };
  // Declared after the promise, the mutex and the map, so the bot is gone before the things its
  // tick function refers to.
  BotHarness bot(&fake, settings);
  // Whatever fails, the hanging tick is let go before the bot's runtime ends.
  const struct Release {
    std::promise<void>& release;
    ~Release() {
      try {
        // On the normal path the test has already set the value, and a second set throws. The
        // exception is swallowed because one that left a destructor would end the process.
        release.set_value();
      } catch (const std::future_error&) {
      }
    }
  } release_at_end{release};
  bot.store_config();
  start_connected(bot);
  // Makes sure that the first tick is under way before the stop; otherwise the loop could end
  // without hanging.
  ASSERT_TRUE(fake.wait_until([&] { return first_flag() != nullptr; }, kPatience));
  discord_bot_stop(bot.context());  // gives up on the hanging loop after its bound
  start_connected(bot, 2);
  const StopFlag* second_run = bot.state().status_loop_stop.copy()->get();
  ASSERT_NE(second_run, first_run);
  // The new run ticks on its own while the old loop is still stuck, so the two do not hold each
  // other up.
  ASSERT_TRUE(fake.wait_until([&] { return ticks_of(second_run) >= 2; }, kPatience));

  release.set_value();
  ASSERT_TRUE(fake.wait_until([&] { return logs.contains("Status background loop shutting down"); }, kPatience));
  // Taken after the old loop has ended, so the increase checked below comes from ticks made after
  // that.
  const int second_before = ticks_of(second_run);
  std::this_thread::sleep_for(kQuietSpell);
  // Once released, the old loop looked at its own flag, found it set and ended without a second
  // tick, although a new run was active.
  EXPECT_EQ(ticks_of(first_run), 1);
  EXPECT_GT(ticks_of(second_run), second_before);
  // One shutdown line for two loops: the old one ended and the new one, whose task is checked
  // next, goes on.
  EXPECT_EQ(occurrences(logs.text(), "Status background loop shutting down"), 1U);
  EXPECT_FALSE(bot.state().status_task.copy()->is_finished());
}

// Goes through the whole application instead of the harness: the bot is started by its command
// name and stopped by the clean-up at exit.
TEST(DiscordBotRun, TheExitCleanUpStopsARunningBotAndClosesItsGateway) {
  FakeDiscord fake;
  testing::ScopedPeerVariables peers;
  // The two variables point the application at the fake. They are set before it is built and,
  // declared earlier, outlive it.
  const testing::ScopedEnv api(platform::peers::kDiscordApiUrlVariable, fake.api_url());
  const testing::ScopedEnv gateway(platform::peers::kDiscordGatewayUrlVariable, fake.gateway_url());
  testing::TestApp app;
  testing::store_bot_config(app.xdg().app_data_dir());
  auto started = app.call("discord_bot_start");
  ASSERT_TRUE(started.ok()) << started.error();
  // There is no harness here to wait for an event, so the events the shell has recorded are
  // searched again on each poll.
  ASSERT_TRUE(fake.wait_until(
      [&] {
        for (const auto& event : app.shell().events()) {
          if (event.event == kStatusEvent && event.payload == kStatusConnected) return true;
        }
        return false;
      },
      kPatience));
  // Very short waits keep the test quick; what is checked is that the gateway gets its close, not
  // how long the clean-up takes.
  app::CleanupTimings timings{10ms, 10ms, 10ms, 10ms};
  app::cleanup_processes(app.handle(), timings);
  // Code 1000 is a normal close: the bot took leave of the gateway instead of just dropping the
  // connection. It is awaited, as is the running flag, because both may settle after the clean-up
  // has returned.
  ASSERT_TRUE(fake.wait_until([&] { return fake.client_close_codes() == std::vector<std::uint16_t>{1000}; }, kPatience));
  EXPECT_TRUE(fake.wait_until([&] { return !app.handle().get<DiscordBotState>().running.load(); }, kPatience));
}

}  // namespace
}  // namespace qbh::discord_bot
