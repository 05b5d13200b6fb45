/*
 * Covers the life of the gateway connection: identify, heartbeats, resume, new session and the
 * errors that end the run. A test starts a DiscordSession against FakeDiscord, waits until
 * EventLog or the fake shows that a state has been reached, disturbs the connection, and then
 * counts the frames the client sent. Counts are running totals for a fake, so the initial identify
 * and READY are included in them. Objects that a session uses are declared before it, because it
 * must be destroyed first. The last test needs no session and checks the frame parser alone.
 */
#include "core/asio.hpp"
#include "discord/client.hpp"
#include "discord/gateway_frame.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/discord_session.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace qbh::discord {
namespace {

using namespace std::chrono_literals;
using testing::DiscordSession;
using testing::FakeDiscord;
using testing::FakeGatewayOptions;

constexpr auto kPatience = 10s;

// The dispatches the event hook saw, in order.
class EventLog {
 public:
  // The hook keeps a pointer to this log, so the log has to outlive the session. The `status`
  // command has no body and is there to be registered, which lets tests count the PUT that a
  // set-up makes.
  FrameworkOptions framework() {
    FrameworkOptions options = testing::registering_framework({CommandDefinition{"status", "Status", {}, {}, 0, {}, false, {}}});
    options.on_event = [this](const Context&, const Event& event, std::any&) {
      const std::lock_guard lock(mutex_);
      names_.push_back(event.name);
      if (event.name == "MESSAGE_CREATE") contents_.push_back(event.as<MessageCreateEvent>()->message.content);
    };
    return options;
  }
  // Returns a copy, so the caller can look through it while further events are being added.
  std::vector<std::string> names() const {
    const std::lock_guard lock(mutex_);
    return names_;
  }
  std::vector<std::string> contents() const {
    const std::lock_guard lock(mutex_);
    return contents_;
  }
  std::size_t count(const std::string& name) const {
    // Locks through names() and takes no lock of its own, since the mutex is not recursive.
    const auto all = names();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), name));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::vector<std::string> contents_;
};

Json message_event(const std::string& content) {
  return {{"id", "1"}, {"channel_id", std::to_string(FakeDiscord::kGeneralChannelId)},
          {"guild_id", std::to_string(FakeDiscord::kGuildId)},
          {"author", {{"id", "5"}, {"username", "someone"}}}, {"content", content}};
}

FakeGatewayOptions fast_heartbeats() {
  FakeGatewayOptions options;
  // Short enough that several beats, and a beat left unanswered, fit easily into the 10 s of
  // patience.
  options.heartbeat_interval = 150ms;
  return options;
}

TEST(DiscordGateway, IdentifiesOnceRegistersOnReadyAndClosesWith1000OnStop) {
  FakeDiscord fake;
  EventLog events;
  {
    DiscordSession session(fake, events.framework());
    // READY alone would not do: the guild looked up in the cache below arrives with GUILD_CREATE.
    ASSERT_TRUE(fake.wait_until([&] { return events.count("GUILD_CREATE") == 1; }, kPatience));
    const auto identify = fake.frames_with_op(2);
    ASSERT_EQ(identify.size(), 1U);
    // The sum of Discord's intent bits 1 (guilds), 2 (guild members), 512 (guild messages) and
    // 32768 (message content).
    EXPECT_EQ(identify[0].d["intents"], 33283);
    EXPECT_EQ(identify[0].d["shard"], Json::array({0, 1}));
    EXPECT_EQ(identify[0].d["token"], fake.token());
    EXPECT_EQ(identify[0].d["properties"]["os"], "linux");
    EXPECT_EQ(fake.registered_commands()[0]["name"], "status");
    EXPECT_EQ(events.names().front(), "READY");
    auto guild = session.client().cache()->guild(Snowflake(FakeDiscord::kGuildId));
    ASSERT_TRUE(guild);
    EXPECT_EQ(guild->name, FakeDiscord::kGuildName);
  }
  // The session ended with the block above, and the close frame is what its shutdown sent. The
  // fake has to live on to receive it.
  ASSERT_TRUE(fake.wait_until([&] { return !fake.client_close_codes().empty(); }, kPatience));
  EXPECT_EQ(fake.client_close_codes(), std::vector<std::uint16_t>{1000});
}

TEST(DiscordGateway, HeartbeatsCarryTheLastSequenceAndAMissedAckResumes) {
  FakeDiscord fake(fast_heartbeats());
  EventLog events;
  DiscordSession session(fake, events.framework());
  ASSERT_TRUE(fake.wait_until([&] { return fake.frames_with_op(1).size() >= 2; }, kPatience));
  // A heartbeat carries the last sequence number seen, or null before the first dispatch, so an
  // integer shows that the number is being tracked.
  EXPECT_TRUE(fake.frames_with_op(1).back().d.is_number_integer());

  fake.set_acknowledge_heartbeats(false);
  ASSERT_TRUE(fake.wait_until([&] { return !fake.client_close_codes().empty(); }, kPatience));
  // The client itself hangs up when a beat goes unanswered. It uses 4000 and not the 1000 of a
  // normal stop, and the session can be resumed afterwards.
  EXPECT_EQ(fake.client_close_codes().front(), 4000);
  // Has to be switched back on, or the resumed connection would be dropped for the same reason.
  fake.set_acknowledge_heartbeats(true);
  ASSERT_TRUE(fake.wait_until([&] { return events.count("RESUMED") == 1; }, kPatience));
  const auto resumes = fake.frames_with_op(6);
  ASSERT_EQ(resumes.size(), 1U);
  EXPECT_EQ(resumes[0].d["session_id"], "fake-session-1");
  // Still the identify from the start; the return to the session was made by the resume alone.
  EXPECT_EQ(fake.frames_with_op(2).size(), 1U);
  // A reconnection does not run the set-up again.
  EXPECT_EQ(fake.requests_to("PUT", "/applications/").size(), 1U);
}

TEST(DiscordGateway, AResumeReplaysWhatWasMissed) {
  FakeDiscord fake;
  EventLog events;
  DiscordSession session(fake, events.framework());
  ASSERT_TRUE(fake.wait_until([&] { return events.count("GUILD_CREATE") == 1; }, kPatience));
  fake.drop_connection();
  // Dispatched after the drop, so the fake has to deliver it by replaying it on resume. The order
  // of the contents below shows that it comes before newer events.
  fake.dispatch("MESSAGE_CREATE", message_event("missed while away"));
  ASSERT_TRUE(fake.wait_until([&] { return events.count("RESUMED") == 1; }, kPatience));
  fake.dispatch("MESSAGE_CREATE", message_event("after the resume"));
  ASSERT_TRUE(fake.wait_until([&] { return events.count("MESSAGE_CREATE") == 2; }, kPatience));
  EXPECT_EQ(events.contents(), (std::vector<std::string>{"missed while away", "after the resume"}));
  const auto resume = fake.frames_with_op(6).at(0);
  EXPECT_EQ(resume.d["seq"], 2);  // READY and GUILD_CREATE were seen
}

TEST(DiscordGateway, AnEventTooLargeToReadThatEachResumeReplaysEndsInANewSession) {
  DiscordLimits limits = testing::short_discord_limits();
  // 65536 bytes. The message content alone is made that long, so with the JSON around it the frame
  // is over the limit.
  limits.gateway.max_frame_bytes = 64U << 10U;
  FakeDiscord fake;
  EventLog events;
  DiscordSession session(fake, events.framework(), limits);
  ASSERT_TRUE(fake.wait_until([&] { return events.count("GUILD_CREATE") == 1; }, kPatience));
  fake.dispatch("MESSAGE_CREATE", message_event(std::string(limits.gateway.max_frame_bytes, 'x')));
  // Refused live, refused again when the resume replays it, then a session of its own.
  ASSERT_TRUE(fake.wait_until([&] { return events.count("READY") == 2; }, kPatience));
  // 1009 is the WebSocket code for a message that is too big: once for the live event and once for
  // its replay.
  EXPECT_EQ(fake.client_close_codes(), (std::vector<std::uint16_t>{1009, 1009}));
  EXPECT_EQ(fake.frames_with_op(6).size(), 1U);
  EXPECT_EQ(fake.frames_with_op(2).size(), 2U);
  // The replayed event broke the connection before RESUMED could arrive. Without giving up on the
  // session, the client would go round this loop forever.
  EXPECT_EQ(events.count("RESUMED"), 0U);
  fake.dispatch("MESSAGE_CREATE", message_event("after the new session"));
  ASSERT_TRUE(fake.wait_until([&] { return events.count("MESSAGE_CREATE") == 1; }, kPatience));
  // The oversized event is lost with the old session, and reading goes on normally in the new one.
  EXPECT_EQ(events.contents(), std::vector<std::string>{"after the new session"});
}

// A gateway address that takes connections and never says a word.
class SilentHost {
 public:
  // Port 0 lets the system pick a free port, which url() then reports. The first accept has to be
  // queued before the thread starts, because run() returns at once when there is no work.
  SilentHost() : acceptor_(io_, net::tcp::endpoint(net::asio::ip::make_address("127.0.0.1"), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stops the loop and joins the thread before the members are destroyed, as the handler uses the
  // acceptor and the held sockets.
  ~SilentHost() {
    io_.stop();
    thread_.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  int accepted() const { return accepted_.load(); }

 private:
  // Queues itself again after each connection. On an error it does not, which leaves run() without
  // work and lets the thread finish.
  void accept() {
    acceptor_.async_accept([this](net::error_code ec, net::tcp::socket socket) {
      if (ec) return;
      ++accepted_;
      // Keeps the socket open. If it were destroyed here, the client would see a closed connection
      // and not silence.
      held_.push_back(std::move(socket));
      accept();
    });
  }

  // First member because the acceptor and the sockets are built on it and must be destroyed before
  // it.
  net::asio::io_context io_;
  net::tcp::acceptor acceptor_;
  std::vector<net::tcp::socket> held_;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

TEST(DiscordGateway, AResumeAddressThatDoesNotAnswerIsGivenUpForTheBaseAddress) {
  DiscordLimits limits = testing::short_discord_limits();
  // The silent host accepts and then sends nothing, so this timeout is the sole way out of an
  // attempt there; it is kept short because several attempts are made.
  limits.gateway.connect_timeout = 300ms;
  const std::uint16_t closed_port = testing::kernel_chosen_port();
  ASSERT_NE(closed_port, 0);
  // Shared by both rows, but just the first one points at it, so the count checked after the loop
  // belongs to that row.
  SilentHost silent;
  struct Row {
    std::string name;
    std::string resume_url;
  };
  const Row rows[] = {
      {"silent", silent.url()},
      {"refusing", "ws://127.0.0.1:" + std::to_string(closed_port)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeGatewayOptions options;
    options.resume_gateway_url = row.resume_url;
    FakeDiscord fake(options);
    EventLog events;
    DiscordSession session(fake, events.framework(), limits);
    ASSERT_TRUE(fake.wait_until([&] { return events.count("GUILD_CREATE") == 1; }, kPatience));
    fake.drop_connection();
    ASSERT_TRUE(fake.wait_until([&] { return events.count("READY") == 2; }, kPatience));
    // The resumes all went to the dead address; the new session started from GET /gateway/bot's.
    EXPECT_EQ(fake.frames_with_op(6).size(), 0U);
    EXPECT_EQ(fake.frames_with_op(2).size(), 2U);
    // Once at the start and once for the new session. The resumes in between used the address from
    // READY and asked for nothing.
    EXPECT_EQ(fake.requests_to("GET", "/gateway/bot").size(), 2U);
    EXPECT_EQ(fake.connections(), 2);
  }
  // The client tried the silent address exactly as often as the limit allows before it gave up the
  // session.
  EXPECT_EQ(silent.accepted(), limits.gateway.failed_resumes_before_new_session);
}

TEST(DiscordGateway, ReconnectAndInvalidSessionOps) {
  struct Row {
    std::string name;
    std::function<void(FakeDiscord&)> act;
    // Totals including the identify that opened the session, so 1 means that none was added.
    std::size_t identifies;  // after the act
    std::size_t resumes;
  };
  const Row rows[] = {
      {"op 7", [](FakeDiscord& f) { f.send_reconnect(); }, 1, 1},
      {"op 9 resumable", [](FakeDiscord& f) { f.send_invalid_session(true); }, 1, 1},
      {"op 9 not resumable", [](FakeDiscord& f) { f.send_invalid_session(false); }, 2, 0},
  };
  for (const auto& row : rows) {
    FakeDiscord fake;
    EventLog events;
    DiscordSession session(fake, events.framework());
    ASSERT_TRUE(fake.wait_until([&] { return events.count("GUILD_CREATE") == 1; }, kPatience)) << row.name;
    row.act(fake);
    // One READY has been counted already. A resume adds a RESUMED and a new session adds a second
    // READY, so the sum reaches 2 in either case.
    ASSERT_TRUE(fake.wait_until([&] { return events.count("RESUMED") + events.count("READY") == 2; }, kPatience)) << row.name;
    EXPECT_EQ(fake.frames_with_op(2).size(), row.identifies) << row.name;
    EXPECT_EQ(fake.frames_with_op(6).size(), row.resumes) << row.name;
    EXPECT_EQ(fake.client_close_codes().front(), 4000) << row.name;
    // Also holds for the row with a second READY: registration belongs to the first set-up and not
    // to every session.
    EXPECT_EQ(fake.requests_to("PUT", "/applications/").size(), 1U) << row.name;
  }
}

TEST(DiscordGateway, CloseCodesDecideBetweenResumeNewSessionAndTheEnd) {
  struct Row {
    std::uint16_t code;
    // An error is compared by its beginning, so a row may stop in the middle of the message.
    std::string outcome;  // "resume", "identify", or the start of the run's error
  };
  const Row rows[] = {
      {4000, "resume"},   {4001, "resume"},   {4002, "resume"},   {4003, "resume"},   {4005, "resume"},
      {4008, "resume"},   {1001, "resume"},   {4007, "identify"}, {4009, "identify"},
      {4004, "Discord refused the bot token (gateway close 4004"},
      {4010, "Discord refused the shard"},
      {4011, "the bot is in too many servers"},
      {4012, "Discord refused the gateway version"},
      {4013, "Discord refused the gateway intents"},
      {4014, "the bot may not use the privileged intents it needs (gateway close 4014: Disallowed intent(s)): enable "
             "SERVER MEMBERS INTENT and MESSAGE CONTENT INTENT"},
  };
  for (const auto& row : rows) {
    FakeDiscord fake;
    EventLog events;
    DiscordSession session(fake, events.framework());
    ASSERT_TRUE(fake.wait_until([&] { return events.count("GUILD_CREATE") == 1; }, kPatience)) << row.code;
    // The server closes the connection here, so the code in the row is what the client has to
    // judge.
    fake.close_connection(row.code);
    if (row.outcome == "resume") {
      ASSERT_TRUE(fake.wait_until([&] { return events.count("RESUMED") == 1; }, kPatience)) << row.code;
      EXPECT_EQ(fake.frames_with_op(2).size(), 1U) << row.code;
    } else if (row.outcome == "identify") {
      ASSERT_TRUE(fake.wait_until([&] { return events.count("READY") == 2; }, kPatience)) << row.code;
      // For 4007 and 4009 the client must not even try to resume: it identifies straight away.
      EXPECT_EQ(fake.frames_with_op(6).size(), 0U) << row.code;
    } else {
      ASSERT_TRUE(session.wait_for_end(kPatience)) << row.code;
      const auto outcome = session.outcome();
      ASSERT_FALSE(*outcome) << row.code;
      EXPECT_TRUE(outcome->error().starts_with(row.outcome)) << row.code << ": " << outcome->error();
      // Error texts are shown to people and end up in logs, so the token must not appear in them.
      EXPECT_EQ(outcome->error().find(fake.token()), std::string::npos);
      // These codes are final, so no second connection may have been made.
      EXPECT_EQ(fake.connections(), 1) << row.code;
    }
  }
}

TEST(DiscordGateway, AWrongTokenEndsTheRunWithoutRetrying) {
  FakeDiscord fake;
  EventLog events;
  // The REST side accepts this token; only the gateway refuses it (close 4004).
  fake.set_close_on_identify(4004);
  DiscordSession session(fake, events.framework());
  ASSERT_TRUE(session.wait_for_end(kPatience));
  ASSERT_FALSE(*session.outcome());
  EXPECT_EQ(fake.frames_with_op(2).size(), 1U);
  // The refusal comes in place of READY, so the hook has nothing to receive.
  EXPECT_TRUE(events.names().empty());
}

TEST(DiscordGateway, ARefusedTokenOnTheGatewayAddressEndsTheRun) {
  FakeDiscord fake;
  EventLog events;
  // Not the token the fake expects. The REST request for the gateway address is refused first, so
  // the run ends without a gateway connection.
  DiscordSession session(fake, events.framework(), testing::short_discord_limits(), "another.token-value_xyz");
  ASSERT_TRUE(session.wait_for_end(kPatience));
  const auto outcome = session.outcome();
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error(), "Discord refused the bot token (401: Unauthorized)");
  EXPECT_EQ(fake.connections(), 0);
  EXPECT_EQ(fake.requests_to("GET", "/gateway/bot").size(), 1U);
}

TEST(DiscordGateway, TheSessionStartLimitIsWaitedForOrEndsTheRun) {
  {
    FakeDiscord fake;
    // No session starts left and a reset 300 ms away, which is near enough to be waited for.
    fake.set_session_start(0, 300ms);
    EventLog events;
    // Sessions come back only once the client has seen the limit and is waiting for its reset.
    std::thread reset([&] {
      (void)fake.wait_until([&] { return !fake.requests_to("GET", "/gateway/bot").empty(); }, kPatience);
      // Runs also when the wait above timed out, so join() below returns in any case.
      fake.set_session_start(5, 0ms);
    });
    DiscordSession session(fake, events.framework());
    ASSERT_TRUE(fake.wait_until([&] { return events.count("READY") == 1; }, kPatience));
    reset.join();
    // One request that met the limit and at least one more after the wait, which found the new
    // allowance.
    EXPECT_GE(fake.requests_to("GET", "/gateway/bot").size(), 2U);
  }
  {
    FakeDiscord fake;
    // 3,600,000 ms are the 60 minutes named in the error. That is too long to wait, so the run
    // ends before any connection.
    fake.set_session_start(0, 3'600'000ms);
    EventLog events;
    DiscordSession session(fake, events.framework());
    ASSERT_TRUE(session.wait_for_end(kPatience));
    const auto outcome = session.outcome();
    ASSERT_FALSE(*outcome);
    EXPECT_TRUE(outcome->error().starts_with("Discord allows no new gateway session for 60 more minutes")) << outcome->error();
    EXPECT_EQ(fake.connections(), 0);
  }
}

TEST(DiscordGateway, PresenceUpdatesGoOutAsOp3) {
  FakeDiscord fake;
  EventLog events;
  DiscordSession session(fake, events.framework());
  ASSERT_TRUE(fake.wait_until([&] { return events.count("READY") == 1; }, kPatience));
  session.client().set_presence(Presence{"idle", Activity{"Server Offline", 0}});
  ASSERT_TRUE(fake.wait_until([&] { return fake.frames_with_op(3).size() == 1; }, kPatience));
  // The whole payload is compared, so `since` and `afk`, which the caller did not give, have to be
  // filled in as well.
  EXPECT_EQ(fake.frames_with_op(3)[0].d,
            (Json{{"since", nullptr}, {"activities", {{{"name", "Server Offline"}, {"type", 0}}}}, {"status", "idle"}, {"afk", false}}));
}

TEST(DiscordGateway, WssIsVerifiedAgainstTheTestCaAndTheHostName) {
  testing::TestCa ca({"localhost"});
  // OpenSSL takes its default trusted certificates from this variable, so it has to be set before
  // a session is created, and it stays set for both blocks.
  testing::ScopedEnv cert_file("SSL_CERT_FILE", ca.ca_file().string());
  FakeGatewayOptions options;
  options.tls = true;
  // A pointer, so `ca` must outlive the fakes made from these options.
  options.ca = &ca;
  {
    FakeDiscord fake(options);
    EventLog events;
    DiscordSession session(fake, events.framework());
    ASSERT_TRUE(fake.wait_until([&] { return events.count("READY") == 1; }, kPatience));
  }
  {
    // Same server, reached as 127.0.0.1: the certificate does not name it, so no connection is made.
    FakeDiscord fake(options);
    EventLog events;
    DiscordSession session(fake, events.framework(), testing::short_discord_limits(), {},
                           fake.gateway_url_for_host("127.0.0.1"));
    // A second request for the address means that an attempt has been made and has failed. Without
    // this wait, zero connections could just mean that it is too early.
    ASSERT_TRUE(fake.wait_until([&] { return fake.requests_to("GET", "/gateway/bot").size() >= 2; }, kPatience));
    EXPECT_EQ(fake.connections(), 0);
    EXPECT_TRUE(events.names().empty());
  }
}

TEST(DiscordGateway, FramesAreReadThroughTheBoundedParse) {
  struct Row {
    std::string text;
    bool accepted;
  };
  // Refused in turn: no op, an op that is a string, a negative op, a top level that is not an
  // object, text that is not JSON, and valid JSON that is nested 100 deep.
  const Row rows[] = {
      {R"({"op": 10, "d": {"heartbeat_interval": 41250}})", true},
      {R"({"op": 0, "t": "READY", "s": 1, "d": {}})", true},
      {R"({"d": {}})", false},
      {R"({"op": "10"})", false},
      {R"({"op": -1})", false},
      {R"([1])", false},
      {"not json", false},
      {std::string(100, '[') + std::string(100, ']'), false},
  };
  // The limit is 1 << 20 = 1048576 bytes, far above these texts, so length plays no part in the
  // results.
  for (const auto& row : rows) EXPECT_EQ(parse_gateway_frame(row.text, 1 << 20).ok(), row.accepted) << row.text;
  // Leading spaces are legal JSON and the frame after them is valid, so the refusal comes from the
  // size: 2009 bytes against a limit of 1000.
  EXPECT_FALSE(parse_gateway_frame(std::string(2000, ' ') + R"({"op": 1})", 1000));
}

}  // namespace
}  // namespace qbh::discord
