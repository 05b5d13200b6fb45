/*
 * Drives WgClient through connecting, reading and disconnecting over a fake interface, and checks
 * the state, events, log lines and adapter calls that result. The fixture hands the client an
 * interface built on a shared control object; a test scripts creation results and handshake
 * readings there, acts on the client, then reads back what the fake recorded. Events reach the
 * tests through app_handle, which appends them to a mutex-guarded list. Uptime follows a clock
 * that the tests advance by hand. Since connecting emits events of its own, several tests clear
 * the list just before the step they check.
 */
#include "wireguard/client.hpp"

#include "core/encoding.hpp"
#include "support/fake_wg_interface.hpp"
#include "support/log_capture.hpp"

#include "support/test_keys.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qbh {
namespace {

using namespace std::chrono_literals;
using testing::FakeAdapterControl;
using testing::handshake_reading;
using testing::no_handshake_reading;
using wireguard::ConnectionState;
using wireguard::WgInterfaceState;

struct SentEvent {
  std::string name;
  Json payload;
  // Lets whole event lists be compared at once, so a missing, extra or reordered event fails a
  // test as surely as a wrong payload.
  bool operator==(const SentEvent&) const = default;
};

class TunnelClient : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so control and clock already exist when the
  // client is built from them.
  TunnelClient() : client(std::make_unique<testing::FakeWgInterface>(control), clock.function()) {
    // A 100 ms wait polled every 10 ms gives the handshake ten readings at most; the handshake
    // test counts on these two numbers.
    client.timings.handshake_wait = 100ms;
    client.timings.handshake_poll = 10ms;
    client.key_pair = wireguard::WgKeyPair{testing::test_key(1), testing::test_key(2)};
    // May run on a thread other than the test's, as when a connect is started in the background,
    // so the list is changed only under its mutex.
    client.app_handle = [this](std::string_view event, const Json& payload) -> Result<void> {
      std::lock_guard held(events_mutex);
      sent.push_back({std::string(event), payload});
      return success();
    };
    // One reading with a fresh handshake lets a plain connect finish waiting at its first poll.
    // The last scripted reading is served again for later queries.
    control->script_readings({handshake_reading(0)});
  }

  // The port in the endpoint belongs to the relay, while 30120 is the player port; connect
  // addresses must end in the latter. Key 3 differs from the client's own keys 1 and 2, so a
  // mix-up would show in the adapter's configuration.
  static wireguard::TunnelRegistrationResponse registration(std::string endpoint = "203.0.113.5:51820") {
    return {std::move(endpoint), testing::test_key(3), "10.100.1.2", 30120, "tunnel-1"};
  }
  // Returns a copy made under the lock, so callers can compare or index it without holding the
  // mutex.
  std::vector<SentEvent> events() {
    std::lock_guard held(events_mutex);
    return sent;
  }
  void clear_events() {
    std::lock_guard held(events_mutex);
    sent.clear();
  }
  int closes() {
    std::lock_guard held(control->mutex);
    return control->closes;
  }

  // Declared before the client so that capture is already running when the client is constructed
  // and lasts until after it is destroyed.
  testing::LogCapture logs{testing::every_line_config()};
  // Shared with the fake interface that the client owns, which lets a test script and inspect the
  // adapter from outside.
  std::shared_ptr<FakeAdapterControl> control = std::make_shared<FakeAdapterControl>();
  testing::ManualClock clock;
  wireguard::WgClient client;
  std::mutex events_mutex;
  std::vector<SentEvent> sent;
};

// Both events carry a JSON null as payload, unlike the connected and error events, which carry a
// string.
const SentEvent kConnecting{"tunnel-connecting", nullptr};
const SentEvent kDisconnected{"tunnel-disconnected", nullptr};

TEST_F(TunnelClient, ConnectFromEveryStateButConnectedEndsConnected) {
  for (const auto start : {ConnectionState::disconnected, ConnectionState::error, ConnectionState::connecting}) {
    // Later passes start with the tunnel of the pass before still up. Taking it down first leaves
    // the forced state as the only difference between passes, and clearing the events afterwards
    // drops what this step emitted.
    ASSERT_TRUE(client.disconnect().ok());
    client.set_state(start);
    clear_events();
    auto info = client.connect(registration(), "my-server");
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(client.state(), ConnectionState::connected);
    // Comparing the dumped text fixes the order of the keys as well as their names and values.
    EXPECT_EQ(info->to_json().dump(),
              R"({"connectAddress":"203.0.113.5:30120","tunnelId":"tunnel-1","subdomain":"my-server","playerPort":30120,"assignedIp":"10.100.1.2"})");
    EXPECT_EQ(events(), (std::vector<SentEvent>{kConnecting, {"tunnel-connected", "203.0.113.5:30120"}}));
    ASSERT_TRUE(client.tunnel_info().has_value());
    EXPECT_EQ(client.tunnel_info()->tunnel_id, "tunnel-1");
  }
}

// The refusal comes before any side effect: no connecting event is sent, the state stays connected
// and no second adapter is created.
TEST_F(TunnelClient, ConnectWhileConnectedIsRefusedAndSaysNothing) {
  ASSERT_TRUE(client.connect(registration(), "s").ok());
  clear_events();
  auto again = client.connect(registration(), "s");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Already connected");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(client.state(), ConnectionState::connected);
  EXPECT_EQ(control->created.size(), 1U);
}

// The private key comes from the client's own pair, the peer key and endpoint from the
// registration. The assigned address arrives bare and gains a /32 suffix, which the adapter's
// address check requires.
TEST_F(TunnelClient, AdapterIsConfiguredFromTheRegistration) {
  ASSERT_TRUE(client.connect(registration(), "s").ok());
  ASSERT_EQ(control->created.size(), 1U);
  const auto& config = control->created[0];
  EXPECT_EQ(config.private_key, testing::test_key(1));
  EXPECT_EQ(config.peer_public_key, testing::test_key(3));
  EXPECT_EQ(config.endpoint, "203.0.113.5:51820");
  EXPECT_EQ(config.address, "10.100.1.2/32");
  EXPECT_EQ(config.persistent_keepalive, 25);
  EXPECT_EQ(config.mtu, 1400);
}

// The relay's port is swapped for the player port and IPv6 brackets are kept. An endpoint without
// a port is taken whole as the host, and one with an empty host falls back to a fixed host name.
TEST_F(TunnelClient, ConnectAddressIsTheRelayHostWithThePlayerPort) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"203.0.113.5:51820", "203.0.113.5:30120"},
      {"192.0.2.1:51820", "192.0.2.1:30120"},
      {"[::1]:51820", "[::1]:30120"},
      {"[2001:db8::1]:51820", "[2001:db8::1]:30120"},
      {"relay.example:51820", "relay.example:30120"},
      {"relay.example", "relay.example:30120"},
      {":51820", "api.quillbarrow.host:30120"},
  };
  for (const auto& [endpoint, address] : cases) {
    ASSERT_TRUE(client.disconnect().ok());
    auto info = client.connect(registration(endpoint), "s");
    ASSERT_TRUE(info.ok()) << endpoint;
    EXPECT_EQ(info->connect_address, address) << endpoint;
  }
}

TEST_F(TunnelClient, FailedCreationIsAnErrorStateAndATunnelError) {
  // Queued for the next creation. Its text must come back unchanged both as the result of connect
  // and as the payload of the error event.
  control->create_results.push_back(make_error("Failed to create WireGuard adapter: no right"));
  auto info = client.connect(registration(), "s");
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "Failed to create WireGuard adapter: no right");
  EXPECT_EQ(client.state(), ConnectionState::error);
  EXPECT_EQ(events(), (std::vector<SentEvent>{kConnecting, {"tunnel-error", "Failed to create WireGuard adapter: no right"}}));
  EXPECT_FALSE(client.tunnel_info().has_value());
}

// Keys are checked after the state has moved to connecting and its event has gone out, but before
// an adapter is created. This path sends no error event and leaves the state at connecting, from
// which a later connect is still accepted.
TEST_F(TunnelClient, WithoutKeysTheConnectStopsAtConnecting) {
  client.key_pair.reset();
  auto info = client.connect(registration(), "s");
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "Keys not initialized");
  EXPECT_EQ(client.state(), ConnectionState::connecting);
  EXPECT_EQ(events(), std::vector<SentEvent>{kConnecting});
  EXPECT_TRUE(control->created.empty());
}

TEST_F(TunnelClient, HandshakeIsAwaitedAtMostTheWaitAndItsAbsenceOnlyWarns) {
  // Success on the third reading is logged as 30 ms, so each 10 ms pause is counted before its
  // reading, the first included.
  control->script_readings({no_handshake_reading(), no_handshake_reading(), handshake_reading(2)});
  ASSERT_TRUE(client.connect(registration(), "s").ok());
  EXPECT_EQ(control->queries, 3);
  EXPECT_TRUE(logs.contains("WireGuard handshake completed after 30ms (age=2s)"));

  ASSERT_TRUE(client.disconnect().ok());
  control->script_readings({no_handshake_reading()});
  control->queries = 0;
  auto info = client.connect(registration(), "s");
  ASSERT_TRUE(info.ok());
  // 100 ms divided by 10 ms polls gives ten readings. After them the connect still succeeds and
  // leaves only a warning in the log.
  EXPECT_EQ(control->queries, 10);
  EXPECT_TRUE(logs.contains(
      "WireGuard handshake did not complete within 100ms - tunnel may not be working. Proceeding anyway; stats loop "
      "will detect and trigger reconnect if needed."));
  EXPECT_EQ(client.state(), ConnectionState::connected);
}

TEST_F(TunnelClient, UptimeCountsWholeSecondsFromTheConnect) {
  EXPECT_EQ(client.uptime_secs(), 0U);
  // Moving the clock before connecting shows that uptime is measured from the connect and not from
  // the clock's start.
  clock.advance(100s);
  ASSERT_TRUE(client.connect(registration(), "s").ok());
  EXPECT_EQ(client.uptime_secs(), 0U);
  // 1999 ms must read as 1, since part seconds are cut off and not rounded.
  clock.advance(1999ms);
  EXPECT_EQ(client.uptime_secs(), 1U);
  ASSERT_TRUE(client.disconnect().ok());
  EXPECT_EQ(client.uptime_secs(), 0U);
}

TEST_F(TunnelClient, DisconnectTakesEverythingDown) {
  ASSERT_TRUE(client.connect(registration(), "s").ok());
  // Set by hand so that the later check can see disconnect clear it.
  client.stats_loop_running = true;
  clear_events();
  ASSERT_TRUE(client.disconnect().ok());
  EXPECT_EQ(client.state(), ConnectionState::disconnected);
  EXPECT_FALSE(client.stats_loop_running);
  EXPECT_FALSE(client.tunnel_info().has_value());
  EXPECT_EQ(closes(), 1);
  EXPECT_EQ(client.interface().state(), WgInterfaceState::down);
  EXPECT_FALSE(client.interface().config().has_value());
  EXPECT_EQ(events(), std::vector<SentEvent>{kDisconnected});
}

TEST_F(TunnelClient, DisconnectWhenDisconnectedOnlyRemovesALeftoverAdapter) {
  ASSERT_TRUE(client.disconnect().ok());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(closes(), 0);

  ASSERT_TRUE(client.connect(registration(), "s").ok());
  // Leaves the client disconnected while its interface is still connected, the mismatch that the
  // next disconnect has to clean up.
  client.stale_disconnect();
  EXPECT_EQ(client.interface().state(), WgInterfaceState::connected);
  clear_events();
  ASSERT_TRUE(client.disconnect().ok());
  // The reset already announced the disconnect, so removing the adapter afterwards must not
  // announce it a second time.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(closes(), 1);
  EXPECT_EQ(client.interface().state(), WgInterfaceState::down);
  EXPECT_TRUE(logs.contains("[WgClient] Cleaning up stale interface during disconnect"));
}

TEST_F(TunnelClient, ConnectAfterAnAdapterWasLeftUpTakesItDownFirst) {
  // Each entry brings about a leftover adapter in its own way. A failed ASSERT inside a lambda
  // returns from that lambda only, so the loop body still runs.
  const std::vector<std::pair<const char*, std::function<void()>>> leftovers = {
      {"the watchdog's reset", [this] {
         ASSERT_TRUE(client.connect(registration(), "s").ok());
         client.stale_disconnect();
       }},
      {"a creation that failed once the adapter was up", [this] {
         control->failure_leaves_adapter_up = true;
         control->create_results.push_back(make_error("Failed to run ip for MTU: gone"));
         ASSERT_FALSE(client.connect(registration(), "s").ok());
         control->failure_leaves_adapter_up = false;
       }},
  };
  for (const auto& [what, leave] : leftovers) {
    leave();
    // Counted after the leftover is in place, so the difference covers only the close made by the
    // following connect.
    const int closed_before = closes();
    ASSERT_TRUE(client.connect(registration(), "s").ok()) << what;
    EXPECT_EQ(closes(), closed_before + 1) << what;
    EXPECT_TRUE(logs.contains(
        "[WgClient] Interface still active from previous connection, destroying before reconnect"))
        << what;
    ASSERT_TRUE(client.disconnect().ok());
  }
}

// The reset clears state, tunnel info, uptime and the loop flag, yet closes nothing; the adapter
// stays up until the next connect or disconnect removes it.
TEST_F(TunnelClient, WatchdogResetForgetsTheConnectionButKeepsTheAdapter) {
  ASSERT_TRUE(client.connect(registration(), "s").ok());
  client.stats_loop_running = true;
  clear_events();
  client.stale_disconnect();
  EXPECT_EQ(client.state(), ConnectionState::disconnected);
  EXPECT_FALSE(client.stats_loop_running);
  EXPECT_FALSE(client.tunnel_info().has_value());
  EXPECT_EQ(client.uptime_secs(), 0U);
  EXPECT_EQ(closes(), 0);
  EXPECT_EQ(events(), std::vector<SentEvent>{kDisconnected});
  EXPECT_TRUE(logs.contains("[WgClient] Emitting stale disconnect - WireGuard handshake expired"));
}

TEST_F(TunnelClient, ReadingWhileTheAdapterIsBusyIsTheDefault) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  bool first = true;
  control->on_query = [&] {
    // Only the first query blocks. A second pass through here would call set_value again on the
    // same promise, which throws.
    if (!std::exchange(first, false)) return;
    entered.set_value();
    released.wait();
  };
  control->script_readings({handshake_reading(0, 10, 20)});
  std::thread connecting([&] { (void)client.connect(registration(), "s"); });
  // Once this returns, the background connect is held inside its query, so the stats call below is
  // certain to find the interface busy and must return defaults without waiting.
  entered.get_future().wait();
  EXPECT_EQ(client.stats(), wireguard::WgStats{});
  release.set_value();
  // Joining first ensures the connect has let go of the interface, so the next stats call gets the
  // real reading.
  connecting.join();
  EXPECT_TRUE(logs.contains("[WgClient] stats() - try_lock failed, returning defaults"));
  EXPECT_EQ(client.stats(), handshake_reading(0, 10, 20));
  EXPECT_TRUE(logs.contains("[WgClient] stats() - rx: 10 bytes, tx: 20 bytes"));
}

TEST_F(TunnelClient, EmissionProblemsAreLoggedAndNeverFailTheConnect) {
  client.app_handle = nullptr;
  ASSERT_TRUE(client.connect(registration(), "s").ok());
  EXPECT_TRUE(logs.contains("[WgClient] Cannot emit 'tunnel-connecting': app_handle is None"));
  EXPECT_TRUE(logs.contains("[WgClient] Cannot emit 'tunnel-connected': app_handle is None"));

  // A handler that returns an error is treated like a missing one: the failure is logged and
  // disconnect still succeeds.
  client.app_handle = [](std::string_view, const Json&) -> Result<void> { return make_error("window gone"); };
  ASSERT_TRUE(client.disconnect().ok());
  EXPECT_TRUE(logs.contains("[WgClient] Failed to emit event 'tunnel-disconnected': window gone"));
}

TEST_F(TunnelClient, StatisticsEventCarriesTheReadingOnlyWhileConnected) {
  // A megabyte counts as 1048576 bytes here: 3145728 received bytes become 3.0 in and 524288 sent
  // bytes become 0.5 out.
  const auto reading = handshake_reading(3, 3 * 1048576, 1048576 / 2);
  client.emit_stats_with_players(reading, 4);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(logs.contains("[WgClient] emit_stats_with_players skipped - state is Disconnected"));

  ASSERT_TRUE(client.connect(registration(), "s").ok());
  clock.advance(7s);
  clear_events();
  client.emit_stats_with_players(reading, 4);
  ASSERT_EQ(events().size(), 1U);
  EXPECT_EQ(events()[0].name, "tunnel-stats");
  EXPECT_EQ(events()[0].payload.dump(),
            R"({"connected":true,"uptimeSeconds":7,"bytesSent":524288,"bytesReceived":3145728,"packetsSent":0,)"
            R"("packetsReceived":0,"playersOnline":4,"latencyMs":0,"dataInMb":3.0,"dataOutMb":0.5})");
  EXPECT_TRUE(logs.contains(
      "[WgClient] Emitting stats: players=4, rx=3145728 bytes (3.00 MB), tx=524288 bytes (0.50 MB), uptime=7s"));
}

}  // namespace
}  // namespace qbh
