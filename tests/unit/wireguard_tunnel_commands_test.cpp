/*
 * Drives the tunnel commands by name through a test app, with a fake adapter in place of a real
 * WireGuard interface. The fixture swaps its own client into the app's managed state before a test
 * calls a command, so commands and tests act on the same client. Results are checked from several
 * sides: the returned JSON or error text, the events sent to the shell, the key file on disk, the
 * captured log and the adapter's control object.
 */
#include "commands/wireguard_tunnel/tunnel_commands.hpp"
#include "commands/wireguard_tunnel/wireguard_tunnel_state.hpp"

#include "core/encoding.hpp"
#include "fakes/fake_game_server.hpp"
#include "platform/peers.hpp"
#include "support/fake_wg_interface.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

#include "support/test_keys.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace qbh {
namespace {

using namespace std::chrono_literals;
using testing::handshake_reading;

// A valid registration that tests copy and then spoil one field at a time. It carries an extra
// "region" key, so each successful connect also shows that unknown keys are tolerated.
Json registration() {
  return Json{{"relayEndpoint", "203.0.113.5:51820"}, {"relayPublicKey", testing::test_key(3)}, {"assignedIp", "10.100.1.2"},
              {"playerPort", 30120},     {"tunnelId", "tunnel-1"}, {"region", "ignored"}};
}

// The whole command layer over a scripted adapter.
class TunnelCommands : public ::testing::Test {
 protected:
  // The control object is shared between the fixture and the fake adapter, so tests can still
  // script and inspect the adapter after the client has taken ownership of it. The timings are cut
  // to milliseconds to keep handshake waits and stats passes short.
  TunnelCommands() {
    auto& state = app.handle().get<wireguard_tunnel::WireGuardTunnelState>();
    state.client = std::make_shared<wireguard::SharedWgClient>(std::make_unique<testing::FakeWgInterface>(control));
    state.client->client.timings.handshake_wait = 50ms;
    state.client->client.timings.handshake_poll = 10ms;
    state.client->client.timings.stats_pass = 5ms;
    control->script_readings({handshake_reading(0, 100, 200)});
  }

  // A failed command is recorded without ending the test, and yields a null Json. A caller's
  // is_null() check therefore cannot tell failure from an empty success; the expectation in here
  // does that.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto result = app.call(name, args);
    EXPECT_TRUE(result.ok()) << name << ": " << (result.ok() ? "" : result.error());
    return result.ok() ? *result : Json();
  }
  std::string error(const std::string& name, const Json& args = Json::object()) {
    auto result = app.call(name, args);
    EXPECT_FALSE(result.ok()) << name;
    return result.ok() ? "" : result.error();
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& event : app.shell().events()) names.push_back(event.event);
    return names;
  }
  std::string key_file_text() { return testing::read_text(app.xdg().app_data_dir() / "wireguard-keys.json"); }

  // Declared before the app so that capture begins before the app is built and outlasts its
  // destruction.
  testing::LogCapture logs{testing::every_line_config()};
  testing::TestApp app;
  std::shared_ptr<testing::FakeAdapterControl> control = std::make_shared<testing::FakeAdapterControl>();
};

TEST_F(TunnelCommands, PublicKeyComesFromInitialisation) {
  EXPECT_EQ(error("wg_get_public_key"), "WireGuard not initialized");
  const Json key = ok("wg_initialize");
  ASSERT_TRUE(key.is_string());
  // A WireGuard key is 32 bytes, which base64 turns into 44 characters including padding.
  EXPECT_EQ(key.get<std::string>().size(), 44U);
  EXPECT_NE(key_file_text().find(key.get<std::string>()), std::string::npos);
  EXPECT_EQ(ok("wg_get_public_key"), key);
  EXPECT_EQ(ok("wg_initialize"), key);
}

TEST_F(TunnelCommands, BrokenKeyStoreFailsInitialisationAndConnect) {
  std::filesystem::create_directories(app.xdg().app_data_dir());
  // Valid JSON with numbers where the keys should be strings, so the failure concerns the key
  // format, not parsing.
  testing::write_text(app.xdg().app_data_dir() / "wireguard-keys.json", "{\"private_key\": 5, \"public_key\": 6}");
  EXPECT_EQ(error("wg_initialize"), "Invalid private key format");
  EXPECT_EQ(error("wg_connect_tunnel", {{"registration", registration()}, {"subdomain", "s"}}),
            "Invalid private key format");
  // The key is checked before an adapter is created or "tunnel-connecting" is sent, so a bad store
  // leaves no trace of an attempt.
  EXPECT_TRUE(control->created.empty());
  EXPECT_TRUE(event_names().empty());
}

TEST_F(TunnelCommands, StatusWhileDisconnectedHasNoTunnel) {
  // Comparing the dumped text pins key order as well as values, and requires absent fields to be
  // null rather than left out.
  EXPECT_EQ(ok("wg_get_tunnel_status").dump(),
            R"({"connected":false,"connectAddress":null,"assignedIp":null,"playerPort":null,"rxBytes":0,"txBytes":0,"uptimeSeconds":0})");
  EXPECT_EQ(ok("wg_is_connected"), false);
}

TEST_F(TunnelCommands, ConnectAndDisconnectThroughTheCommands) {
  const Json info = ok("wg_connect_tunnel", {{"registration", registration()}, {"subdomain", "my-server"}});
  EXPECT_EQ(info.dump(),
            R"({"connectAddress":"203.0.113.5:30120","tunnelId":"tunnel-1","subdomain":"my-server","playerPort":30120,"assignedIp":"10.100.1.2"})");
  EXPECT_EQ(ok("wg_is_connected"), true);
  EXPECT_EQ(ok("wg_get_tunnel_status").dump(),
            R"({"connected":true,"connectAddress":"203.0.113.5:30120","assignedIp":"10.100.1.2","playerPort":30120,"rxBytes":100,"txBytes":200,"uptimeSeconds":0})");
  EXPECT_EQ(error("wg_connect_tunnel", {{"registration", registration()}, {"subdomain", "my-server"}}),
            "Already connected");

  EXPECT_TRUE(ok("wg_disconnect_tunnel").is_null());
  EXPECT_EQ(ok("wg_is_connected"), false);
  // The refused second connect adds no event, so the list holds just one connection's life.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"tunnel-connecting", "tunnel-connected", "tunnel-disconnected"}));
  EXPECT_EQ(app.shell().events()[1].payload, "203.0.113.5:30120");
  // Disconnecting again succeeds but stays silent, leaving the event count at three.
  EXPECT_TRUE(ok("wg_disconnect_tunnel").is_null());
  EXPECT_EQ(event_names().size(), 3U);
}

TEST_F(TunnelCommands, MalformedArgumentsAreRefusedBeforeAnythingRuns) {
  Json no_id = registration();
  no_id.erase("tunnelId");
  Json big_port = registration();
  // One past the u16 range would do; 70000 is above the maximum of 65535.
  big_port["playerPort"] = 70000;
  Json number_ip = registration();
  number_ip["assignedIp"] = 10;
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"registration", no_id}, {"subdomain", "s"}},
       "invalid args `registration` for command `wg_connect_tunnel`: missing field `tunnelId`"},
      {{{"registration", big_port}, {"subdomain", "s"}},
       "invalid args `registration` for command `wg_connect_tunnel`: invalid value: integer `70000`, expected u16"},
      {{{"registration", number_ip}, {"subdomain", "s"}},
       "invalid args `registration` for command `wg_connect_tunnel`: invalid type: integer `10`, expected a string"},
      {{{"registration", registration()}},
       "invalid args `subdomain` for command `wg_connect_tunnel`: command wg_connect_tunnel missing required key subdomain"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(error("wg_connect_tunnel", args), text);
  EXPECT_TRUE(control->created.empty());
  EXPECT_TRUE(event_names().empty());
  // Argument checks come before key handling too, so a refused connect writes no key file.
  EXPECT_FALSE(std::filesystem::exists(app.xdg().app_data_dir() / "wireguard-keys.json"));
}

TEST_F(TunnelCommands, ImmediateCommandsAnswerBusyWhileAConnectRuns) {
  // With a key already present, the later public key error can only mean that the client is in
  // use, not that it is uninitialised.
  ok("wg_initialize");
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  // Holds the connect inside adapter creation until the test releases it. The hook captures locals
  // by reference, so the thread must be joined before they go away, and it may run only once
  // because a promise can be set only once.
  control->on_create = [&] {
    entered.set_value();
    released.wait();
  };
  std::thread connecting([this] { ok("wg_connect_tunnel", {{"registration", registration()}, {"subdomain", "s"}}); });
  entered.get_future().wait();
  EXPECT_EQ(error("wg_get_tunnel_status"), "Client busy");
  EXPECT_EQ(error("wg_get_public_key"), "Client busy");
  // This command has no busy error: while a connect is in progress it simply answers false.
  EXPECT_EQ(ok("wg_is_connected"), false);
  // Must precede the join, since the connecting thread is blocked on this promise.
  release.set_value();
  connecting.join();
  EXPECT_EQ(ok("wg_is_connected"), true);
}

TEST_F(TunnelCommands, StatsLoopRunsOnceAndEndsWithTheTunnel) {
  testing::FakeGameServer game;
  testing::ScopedEnv port(platform::peers::kFxServerPortVariable, std::to_string(game.port()));
  ok("wg_connect_tunnel", {{"registration", registration()}, {"subdomain", "s"}});
  EXPECT_TRUE(ok("wg_start_stats_loop").is_null());
  // A repeated start also succeeds; the log counts below show that it did not launch a second
  // loop.
  EXPECT_TRUE(ok("wg_start_stats_loop").is_null());
  // One deadline bounds all the polling in this test, so a stalled loop ends in a failed
  // expectation instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto stats_events = [this] {
    int count = 0;
    for (const auto& name : event_names()) count += name == "tunnel-stats" ? 1 : 0;
    return count;
  };
  while (stats_events() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_GE(stats_events(), 3);
  ok("wg_disconnect_tunnel");
  // The loop ends on its own task, so its last log line may come after the disconnect has
  // returned.
  while (!logs.contains("Stats loop stopped") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  auto occurrences = [this](const std::string& line) {
    const std::string text = logs.text();
    int count = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(occurrences("Starting stats emission loop"), 1);
  EXPECT_EQ(occurrences("Stats loop already running"), 1);
  EXPECT_EQ(occurrences("Stats loop stopped"), 1);

  // Stopped by its own command, the next start makes a new task.
  EXPECT_TRUE(ok("wg_start_stats_loop").is_null());
  EXPECT_TRUE(ok("wg_stop_stats_loop").is_null());
  // The earlier run already logged one stop, so the second occurrence marks the end of this run.
  while (occurrences("Stats loop stopped") < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(occurrences("Starting stats emission loop"), 2);
}

TEST_F(TunnelCommands, ExitCleanUpDisconnectsTheTunnel) {
  ok("wg_connect_tunnel", {{"registration", registration()}, {"subdomain", "s"}});
  auto shared = app.handle().get<wireguard_tunnel::WireGuardTunnelState>().client;
  // Set by hand, with no loop started, so that the later check proves cleanup itself clears the
  // flag.
  shared->client.stats_loop_running = true;
  wireguard_tunnel::cleanup_wireguard(shared);
  // Taken only after cleanup has returned, to read the client's fields under its mutex.
  std::lock_guard held(shared->mutex);
  EXPECT_EQ(shared->client.state(), wireguard::ConnectionState::disconnected);
  EXPECT_FALSE(shared->client.stats_loop_running);
  EXPECT_EQ(control->closes, 1);
  EXPECT_EQ(event_names().back(), "tunnel-disconnected");
  EXPECT_FALSE(logs.contains("WireGuard cleanup disconnect failed"));
}

}  // namespace
}  // namespace qbh
