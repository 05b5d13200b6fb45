/*
 * Exercises the background loop that watches a connected tunnel, along with the player count it
 * asks of the game server. Each pass takes a reading from the adapter, judges whether the
 * handshake is stale, and sends statistics or, after five stale passes in a row, gives the tunnel
 * up. The loop runs on its own thread and shares the client with the test under one mutex, so
 * tests change the client only while holding it. Readings and uptime are scripted and the passes
 * are a millisecond apart, so results depend on pass counts and not on real time. Tests wait for a
 * visible effect, stop and join the loop, and then check what must not have happened.
 */
#include "commands/wireguard_tunnel/stats_loop.hpp"

#include "core/encoding.hpp"
#include "fakes/fake_game_server.hpp"
#include "platform/peers.hpp"
#include "support/fake_wg_interface.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include "support/test_keys.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qbh {
namespace {

using namespace std::chrono_literals;
using testing::handshake_reading;
using testing::no_handshake_reading;
using wireguard::ConnectionState;
using wireguard::WgStats;
using wireguard_tunnel::LastDynamicBody;

constexpr const char* kDynamic = "/dynamic.json";
constexpr const char* kPlayers = "/players.json";

wireguard::TunnelTimings short_timings() {
  wireguard::TunnelTimings timings;
  // No waiting for a handshake, because the fixture has a reading with one ready before it
  // connects.
  timings.handshake_wait = 0ms;
  timings.stats_pass = 1ms;
  timings.player_query_limit = 2000ms;
  return timings;
}

// Polls in real time, independent of the manual clock. The condition is tested before the
// deadline, so it is evaluated at least once. Conditions that lock the client's mutex must not be
// waited for while the caller holds it, or the thread would block on itself.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class PlayerCount : public ::testing::Test {
 protected:
  Result<std::uint32_t> count() { return wireguard_tunnel::query_tunnel_player_count(short_timings(), last_body); }

  testing::LogCapture logs{testing::every_line_config()};
  // The server must be declared before the variable, whose value is the port the server was given.
  testing::FakeGameServer game;
  testing::ScopedEnv port{platform::peers::kFxServerPortVariable, std::to_string(game.port())};
  // Lives as long as the fixture, so successive counts in one test share the memory of the last
  // body that was logged.
  LastDynamicBody last_body;
};

TEST_F(PlayerCount, FromDynamicElseFromThePlayerList) {
  struct Case {
    const char* what;
    int dynamic_status;
    std::string dynamic_body;
    int players_status;
    std::string players_body;
    std::uint32_t count;
    int players_requests;
  };
  // A positive number in dynamic.json is final: 3 is answered although the list has one entry, and
  // the list is not requested. Zero, a negative number, null or a missing member falls back to the
  // length of the list. A 404 counts as nobody without asking for the list, and a failing list
  // counts as nobody too.
  const std::vector<Case> cases = {
      {"dynamic count", 200, R"({"clients": 3, "sv_maxclients": "48"})", 200, "[1]", 3, 0},
      {"no one per dynamic", 200, R"({"clients": 0})", 200, R"([{"id": 1}, {"id": 2}])", 2, 1},
      {"dynamic without the member", 200, R"({"hostname": "x"})", 200, "[{}]", 1, 1},
      {"dynamic null", 200, R"({"clients": null})", 200, "[]", 0, 1},
      {"dynamic negative", 200, R"({"clients": -4})", 200, "[]", 0, 1},
      {"dynamic 404", 404, "nope", 200, "[1, 2]", 0, 0},
      {"player list 500", 200, R"({"clients": 0})", 500, "[1]", 0, 1},
  };
  for (const auto& c : cases) {
    // A new server per case starts its request counter at zero. The variable set below hides the
    // fixture's port until the end of the round.
    testing::FakeGameServer server;
    testing::ScopedEnv at(platform::peers::kFxServerPortVariable, std::to_string(server.port()));
    server.answer(kDynamic, c.dynamic_status, c.dynamic_body);
    server.answer(kPlayers, c.players_status, c.players_body);
    auto counted = count();
    ASSERT_TRUE(counted.ok()) << c.what << ": " << counted.error();
    EXPECT_EQ(*counted, c.count) << c.what;
    EXPECT_EQ(server.requests(kPlayers), c.players_requests) << c.what;
  }
  EXPECT_TRUE(logs.contains("players.json shows 2 players (fallback)"));
  // The fallback is logged only when it finds somebody; an empty list stays silent.
  EXPECT_FALSE(logs.contains("players.json shows 0 players"));
  EXPECT_TRUE(logs.contains("FXServer dynamic.json status: 404 Not Found"));
}

TEST_F(PlayerCount, UnreadableRepliesAndAMissingServerAreErrors) {
  // Unlike an HTTP error status, a reply that arrives but cannot be read is an error and not a
  // count of zero. The large number is 2 to the power of 32, which would turn into 0 if it were
  // merely cut to 32 bits.
  const std::vector<std::tuple<const char*, std::string, std::string, std::string>> cases = {
      {"dynamic not JSON", "<html>", "[]", "syntax error while parsing value"},
      {"dynamic empty", "", "[]", "syntax error while parsing value"},
      {"dynamic an array", "[]", "[]", "invalid type: sequence, expected struct DynamicResponse"},
      {"dynamic count too large", R"({"clients": 4294967296})", "[]", "invalid value: integer `4294967296`, expected i32"},
      {"player list an object", R"({"clients": 0})", "{}", "invalid type: map, expected a sequence"},
      {"player list not JSON", R"({"clients": 0})", "[1,", "syntax error while parsing value"},
  };
  for (const auto& [what, dynamic, players, error] : cases) {
    game.answer(kDynamic, 200, dynamic);
    game.answer(kPlayers, 200, players);
    auto counted = count();
    ASSERT_FALSE(counted.ok()) << what;
    EXPECT_NE(counted.error().find(error), std::string::npos) << what << ": " << counted.error();
  }

  // Port 1 stands for a server that is not running; the test expects nothing to listen there.
  testing::ScopedEnv nowhere(platform::peers::kFxServerPortVariable, "1");
  auto refused = count();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("Couldn't connect to server"), std::string::npos) << refused.error();
}

TEST_F(PlayerCount, BodyIsLoggedWhenItChangesCutBeforeAWholeCharacter) {
  // 498 bytes, then a three-byte character that would end past byte 500.
  const std::string prefix = R"({"clients": 2, "hostname": ")";
  // The prefix has 28 bytes, so 470 letters bring it to 498. The next character takes bytes 499 to
  // 501, so a plain cut at 500 would split it.
  const std::string body = prefix + std::string(498 - prefix.size(), 'a') + "\xE2\x82\xAC" + "\"}";
  game.answer(kDynamic, 200, body);
  ASSERT_TRUE(count().ok());
  ASSERT_TRUE(count().ok());
  // The line break right after the 498 bytes proves that the cut leaves no partial character and
  // adds no mark of its own.
  const std::string logged = "FXServer dynamic.json: " + body.substr(0, 498) + "\n";
  const std::string text = logs.text();
  const auto first = text.find(logged);
  ASSERT_NE(first, std::string::npos);
  // The second count received the same body, so it must not have logged it again.
  EXPECT_EQ(text.find("FXServer dynamic.json: ", first + 1), std::string::npos) << "logged twice";

  game.answer(kDynamic, 200, R"({"clients": 5})");
  ASSERT_TRUE(count().ok());
  EXPECT_TRUE(logs.contains(R"(FXServer dynamic.json: {"clients": 5})"));
}

// The loop over a scripted adapter and a stand-in game server; each pass takes a millisecond.
class StatsLoop : public ::testing::Test {
 protected:
  StatsLoop() {
    // The fake adapter holds the same control object as the test, so readings can still be
    // scripted after the client has taken ownership of the adapter.
    shared = std::make_shared<wireguard::SharedWgClient>(std::make_unique<testing::FakeWgInterface>(control),
                                                        clock.function());
    auto& client = shared->client;
    client.timings = short_timings();
    client.key_pair = wireguard::WgKeyPair{testing::test_key(1), testing::test_key(2)};
    client.app_handle = [this](std::string_view event, const Json& payload) -> Result<void> {
      // Events arrive on the loop's thread while the test reads the list, so both sides take this
      // lock. It is separate from the client's mutex.
      std::lock_guard held(events_mutex);
      events.emplace_back(std::string(event), payload);
      return success();
    };
    game.answer(kDynamic, 200, R"({"clients": 6})");
  }
  ~StatsLoop() override {
    {
      // The lock is released before the join; holding it could leave the loop waiting for the
      // mutex while this thread waits for the loop. Tests that have already joined make the join
      // below a no-op.
      std::lock_guard held(shared->mutex);
      shared->client.stats_loop_running = false;
    }
    if (loop.joinable()) loop.join();
  }

  void connect() {
    // Gives connect a fresh handshake to find. It replaces earlier readings, so a test has to
    // script its own after calling this.
    control->script_readings({handshake_reading(0)});
    std::lock_guard held(shared->mutex);
    ASSERT_TRUE(shared->client.connect({"203.0.113.5:51820", testing::test_key(3), "10.100.1.2", 30120, "t"}, "s").ok());
  }
  void start() {
    {
      // The flag has to be set before the thread exists, because a loop that finds it cleared
      // stops.
      std::lock_guard held(shared->mutex);
      shared->client.stats_loop_running = true;
    }
    loop = std::jthread([this](std::stop_token stop) { wireguard_tunnel::wg_stats_loop(shared, last_body, stop); });
  }
  bool ended() { return eventually([this] { return logs.contains("Stats loop stopped") || !running(); }); }
  bool running() {
    std::lock_guard held(shared->mutex);
    return shared->client.stats_loop_running;
  }
  ConnectionState state() {
    std::lock_guard held(shared->mutex);
    return shared->client.state();
  }
  std::vector<std::pair<std::string, Json>> events_named(const std::string& name) {
    // Returns copies, since the loop may append to the list and move its elements as soon as the
    // lock is released.
    std::lock_guard held(events_mutex);
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& event : events) {
      if (event.first == name) out.push_back(event);
    }
    return out;
  }
  // The loop's count of stale passes after it stopped for good.
  void stop_loop() {
    {
      std::lock_guard held(shared->mutex);
      shared->client.stats_loop_running = false;
    }
    // Once joined, the loop can add no more events or log lines, so checks that something is
    // absent are final after this.
    loop.join();
  }

  testing::LogCapture logs{testing::every_line_config()};
  testing::FakeGameServer game;
  testing::ScopedEnv port{platform::peers::kFxServerPortVariable, std::to_string(game.port())};
  std::shared_ptr<testing::FakeAdapterControl> control = std::make_shared<testing::FakeAdapterControl>();
  // Declared before the client that uses it, so it is still there when the client is destroyed.
  testing::ManualClock clock;
  std::shared_ptr<wireguard::SharedWgClient> shared;
  std::shared_ptr<LastDynamicBody> last_body = std::make_shared<LastDynamicBody>();
  std::mutex events_mutex;
  std::vector<std::pair<std::string, Json>> events;
  // Declared last and so destroyed first: the thread uses the other members and must be gone
  // before them.
  std::jthread loop;
};

TEST_F(StatsLoop, ConnectedPassesSendTheStatisticsWithThePlayers) {
  connect();
  control->script_readings({handshake_reading(5, 2048, 1024)});
  // The clock moves only when told to, so the uptime is exactly 12 seconds in each event, however
  // long the test really runs. The single reading serves all the passes.
  clock.advance(12s);
  start();
  ASSERT_TRUE(eventually([this] { return events_named("tunnel-stats").size() >= 3; }));
  stop_loop();
  const Json stats = events_named("tunnel-stats").front().second;
  EXPECT_EQ(stats["playersOnline"], 6);
  EXPECT_EQ(stats["bytesReceived"], 2048);
  EXPECT_EQ(stats["bytesSent"], 1024);
  EXPECT_EQ(stats["uptimeSeconds"], 12);
  EXPECT_TRUE(logs.contains("FXServer player count: 6"));
  EXPECT_TRUE(logs.contains("Stats #1: players: 6, rx: 2048 bytes, tx: 1024 bytes, hs_age: 5s, has_hs: true"));
  EXPECT_TRUE(logs.contains("Stats loop stopped"));
  EXPECT_FALSE(logs.contains("stale"));
}

TEST_F(StatsLoop, GameServerThatIsDownCountsNoPlayersAndTheStatisticsStillGo) {
  connect();
  // Set before the thread starts and restored after it has been joined, so the environment does
  // not change while the loop may be reading it.
  testing::ScopedEnv nowhere(platform::peers::kFxServerPortVariable, "1");
  start();
  ASSERT_TRUE(eventually([this] { return !events_named("tunnel-stats").empty(); }));
  stop_loop();
  EXPECT_EQ(events_named("tunnel-stats").front().second["playersOnline"], 0);
  EXPECT_TRUE(logs.contains("FXServer query failed: "));
}

// The running flag is set but no tunnel was connected, so the loop keeps going without asking the
// game server or sending events.
TEST_F(StatsLoop, PassesWhileNotConnectedOnlyWait) {
  start();
  ASSERT_TRUE(eventually([this] { return logs.contains("Stats #5: Not connected, skipping"); }));
  stop_loop();
  EXPECT_EQ(game.requests(kDynamic), 0);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(logs.contains("Stats #7: Not connected"));
}

// Each case scripts the readings of consecutive passes at a fixed uptime and says whether the
// watchdog gives up; with five stale passes in a row it must, with fewer it must not.
TEST_F(StatsLoop, WatchdogCountsStalePassesAgainstTheBoundaries) {
  struct Case {
    const char* what;
    std::chrono::seconds uptime;
    std::vector<WgStats> readings;
    bool dead;
  };
  // The limit itself is still fresh: an age of 270 seconds passes and 271 is stale. Without a
  // handshake the uptime decides in the same way, with 30 seconds tolerated and 31 not. The
  // largest possible age must count as stale, not as fresh.
  const WgStats at_limit = handshake_reading(270);
  const WgStats past_limit = handshake_reading(271);
  const std::vector<Case> cases = {
      {"handshake 270 s old", 400s, {at_limit}, false},
      {"handshake 271 s old", 400s, {past_limit}, true},
      {"no handshake 30 s after the connect", 30s, {no_handshake_reading()}, false},
      {"no handshake 31 s after the connect", 31s, {no_handshake_reading()}, true},
      {"four stale then fresh", 400s, {past_limit, past_limit, past_limit, past_limit, at_limit}, false},
      {"handshake in the future", 400s, {handshake_reading(std::numeric_limits<std::uint64_t>::max())}, true},
  };
  for (const auto& c : cases) {
    {
      // Surviving cases leave the client connected, so each round begins with a disconnect. In the
      // first round it has to succeed on a client that was never connected.
      std::lock_guard held(shared->mutex);
      ASSERT_TRUE(shared->client.disconnect().ok());
    }
    events.clear();
    connect();
    control->script_readings(c.readings);
    // The uptime counts from the connect, so the clock may be advanced only after it.
    clock.advance(c.uptime);
    start();
    if (c.dead) {
      ASSERT_TRUE(eventually([this] { return !running(); })) << c.what;
      loop.join();
      EXPECT_EQ(state(), ConnectionState::disconnected) << c.what;
      EXPECT_EQ(events_named("tunnel-disconnected").size(), 1U) << c.what;
    } else {
      // Eight passes are more than the five that end a tunnel, so a watchdog that wrongly counted
      // these readings would have fired by now.
      ASSERT_TRUE(eventually([this] { return events_named("tunnel-stats").size() >= 8; })) << c.what;
      stop_loop();
      EXPECT_EQ(state(), ConnectionState::connected) << c.what;
      EXPECT_TRUE(events_named("tunnel-disconnected").empty()) << c.what;
    }
    // Takes the clock back, so each case connects at the same time and uptimes do not add up.
    clock.advance(-c.uptime);
  }
}

TEST_F(StatsLoop, DeadTunnelResetsTheClientButLeavesTheAdapterUp) {
  connect();
  control->script_readings({no_handshake_reading()});
  clock.advance(31s);
  start();
  ASSERT_TRUE(eventually([this] { return !running(); }));
  loop.join();
  EXPECT_EQ(state(), ConnectionState::disconnected);
  // Stale passes still send statistics until the fifth, which sends the disconnect event instead:
  // four of one and one of the other.
  EXPECT_EQ(events_named("tunnel-stats").size(), 4U);
  EXPECT_EQ(events_named("tunnel-disconnected").size(), 1U);
  EXPECT_TRUE(logs.contains("WireGuard handshake stale (age=0s, has_hs=false, uptime=31s, consecutive=5)"));
  EXPECT_TRUE(logs.contains(
      "WireGuard tunnel dead - handshake stale for 5 consecutive checks. Emitting disconnect to trigger auto-reconnect."));
  // Giving up takes a different way out than a stop through the flag, which logs this line.
  EXPECT_FALSE(logs.contains("Stats loop stopped"));
  std::lock_guard held(shared->mutex);
  // Only the client's own state is cleared. The adapter stays connected and was not closed, while
  // the tunnel details are gone.
  EXPECT_EQ(shared->client.interface().state(), wireguard::WgInterfaceState::connected);
  EXPECT_FALSE(shared->client.tunnel_info().has_value());
  EXPECT_EQ(control->closes, 0);
}

TEST_F(StatsLoop, FreshPassAfterStaleOnesReportsTheRecovery) {
  connect();
  // The clock is not advanced, so an old handshake counts as stale even right after the connect.
  // Three such passes stay below the limit of five, and the fresh one ends the row and reports its
  // length.
  const WgStats stale = handshake_reading(300);
  control->script_readings({stale, stale, stale, handshake_reading(1)});
  start();
  ASSERT_TRUE(eventually([this] { return logs.contains("WireGuard handshake recovered after 3 stale checks"); }));
  stop_loop();
  EXPECT_EQ(state(), ConnectionState::connected);
}

TEST_F(StatsLoop, DisconnectEndsTheTaskAtItsNextPass) {
  connect();
  start();
  ASSERT_TRUE(eventually([this] { return !events_named("tunnel-stats").empty(); }));
  {
    std::lock_guard held(shared->mutex);
    ASSERT_TRUE(shared->client.disconnect().ok());
  }
  // Nothing here clears the running flag by hand, so the join returns only because the disconnect
  // itself makes the loop stop. The mutex is free again by now, so the last pass can take it.
  loop.join();
  EXPECT_TRUE(logs.contains("Stats loop stopped"));
}

}  // namespace
}  // namespace qbh
