// The tunnel end to end with real WireGuard: a relay peer (wireguard-go configured with wg) in one
// network namespace, the application through qbh-invoke in another, joined by a veth pair on a
// documentation network. Every interface lives in a namespace the test made, and the test process
// has its own /run, so parallel tests and the machine share nothing with it. Needs root.
#include "core/encoding.hpp"
#include "core/random.hpp"
#include "fakes/fake_game_server.hpp"
#include "support/invoke_process.hpp"
#include "support/network_namespace.hpp"
#include "support/temp_dir.hpp"
#include "wireguard/keys.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qbh {
namespace {

using namespace std::chrono_literals;
using testing::InvokeProcess;
using testing::NetworkNamespace;

constexpr const char* kRelayAddress = "192.0.2.1";
constexpr const char* kHostAddress = "192.0.2.2";
constexpr const char* kRelayEndpoint = "192.0.2.1:51820";
constexpr const char* kRelayTunnelAddress = "10.100.0.1";
constexpr const char* kAssignedIp = "10.100.1.2";
constexpr const char* kRelayInterface = "relay0";
constexpr const char* kRelaySocket = "/run/wireguard/relay0.sock";
// Where wireguard-go's control socket would be named for the application's adapter.
constexpr const char* kUserspaceSocket = "/run/wireguard/QuillBarrow.sock";
// Short enough that a quiet relay goes stale within seconds, long enough for the traffic checks.
constexpr std::uint32_t kFreshHandshakeSecs = 6;

struct KeyPair {
  std::string private_key;
  std::string public_key;
};

KeyPair new_key_pair() {
  wireguard::RawKey private_key{};
  random::fill_secure(private_key);
  return {encoding::base64_encode(private_key), encoding::base64_encode(wireguard::derive_public_key(private_key))};
}

bool is_socket(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISSOCK(info.st_mode);
}

std::string text_of(const platform::CapturedRun& run) { return run.stdout_text + run.stderr_text; }

class RealTunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing::namespace_skip_reason()) GTEST_SKIP() << *reason;
    auto isolated = testing::isolate_runtime_folders();
    if (!isolated) GTEST_SKIP() << "no private mount namespace: " << isolated.error();
    for (const char* program : {"wg", "wireguard-go", "ping"}) {
      ASSERT_TRUE(testing::run_program({"sh", "-c", std::string("command -v ") + program}).status.success())
          << program << " is missing; scripts/setup installs it";
    }
    relay_ns = std::make_unique<NetworkNamespace>("relay");
    host_ns = std::make_unique<NetworkNamespace>("host");
    ASSERT_TRUE(relay_ns->created() && host_ns->created());
    const auto joined = testing::join_by_veth(*relay_ns, kRelayAddress, *host_ns, kHostAddress);
    ASSERT_TRUE(joined.ok()) << joined.error();

    app_keys = new_key_pair();
    relay_keys = new_key_pair();
    std::filesystem::create_directories(xdg.app_data_dir());
    testing::write_text(xdg.app_data_dir() / "wireguard-keys.json",
                        Json{{"private_key", app_keys.private_key}, {"public_key", app_keys.public_key}}.dump());
    start_relay();

    testing::ScopedNetnsEntry inside(*host_ns);
    ASSERT_TRUE(inside.entered());
    game = std::make_unique<testing::FakeGameServer>();
  }

  void TearDown() override {
    if (relay) {
      (void)relay->terminate();
      (void)relay->wait_for(5s);
    }
  }

  void start_relay() {
    platform::SpawnOptions options{.argv = relay_ns->exec_argv({"wireguard-go", "-f", kRelayInterface})};
    options.env_overrides = {{"LOG_LEVEL", "error"}};
    auto child = platform::Child::spawn(options);
    ASSERT_TRUE(child.ok()) << child.error();
    relay = std::move(*child);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!is_socket(kRelaySocket) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(is_socket(kRelaySocket));
    const std::string config = "[Interface]\nPrivateKey = " + relay_keys.private_key +
                               "\nListenPort = 51820\n\n[Peer]\nPublicKey = " + app_keys.public_key +
                               "\nAllowedIPs = " + kAssignedIp + "/32\n";
    const auto configured = relay_ns->exec({"wg", "setconf", kRelayInterface, "/dev/stdin"}, config);
    ASSERT_TRUE(configured.status.success()) << text_of(configured);
    ASSERT_TRUE(relay_ns->ip({"address", "add", std::string(kRelayTunnelAddress) + "/16", "dev", kRelayInterface})
                    .status.success());
    ASSERT_TRUE(relay_ns->ip({"link", "set", kRelayInterface, "up"}).status.success());
  }

  std::unique_ptr<InvokeProcess> start_app(std::vector<std::string> wrapper = {},
                                          const std::string& helper = QBH_WG_HELPER_PATH) {
    std::vector<std::string> argv = wrapper;
    argv.push_back(QBH_INVOKE_PATH);
    argv.push_back("-");
    const Json timings = {{"statsPassMs", 200}, {"freshHandshakeSecs", kFreshHandshakeSecs}};
    return std::make_unique<InvokeProcess>(
        host_ns->exec_argv(argv),
        std::vector<std::pair<std::string, std::string>>{
            {"XDG_DATA_HOME", xdg.data_home().string()},
            {"XDG_STATE_HOME", xdg.state_home().string()},
            {"XDG_CONFIG_HOME", xdg.config_home().string()},
            {"XDG_RUNTIME_DIR", xdg.runtime_dir().string()},
            {"QUILLBARROW_WG_HELPER", helper},
            {"QUILLBARROW_FXSERVER_PORT", std::to_string(game->port())},
            {"QBH_INVOKE_TUNNEL_TIMINGS", timings.dump()}});
  }

  Json registration() const {
    return Json{{"relayEndpoint", kRelayEndpoint}, {"relayPublicKey", relay_keys.public_key},
                {"assignedIp", kAssignedIp},       {"playerPort", 30120},
                {"tunnelId", "tunnel-e2e"}};
  }

  bool ping(const NetworkNamespace& from, const char* address) {
    return from.exec({"ping", "-c", "3", "-i", "0.2", "-W", "2", address}).status.success();
  }

  std::vector<std::string> sorted_interfaces(const NetworkNamespace& ns) {
    auto names = ns.interfaces();
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::XdgSandbox xdg;
  std::unique_ptr<NetworkNamespace> relay_ns;
  std::unique_ptr<NetworkNamespace> host_ns;
  KeyPair app_keys;
  KeyPair relay_keys;
  std::optional<platform::Child> relay;
  std::unique_ptr<testing::FakeGameServer> game;
};

// The process of that name inside the namespace, if one runs.
std::optional<std::string> process_named(const NetworkNamespace& ns, const std::string& name) {
  for (const auto& pid : ns.pids()) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string command;
    if (std::getline(comm, command) && command == name) return pid;
  }
  return std::nullopt;
}

// wireguard-go holds no capability and can gain none.
void expect_no_capability(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(status, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto value = line.find_first_not_of(" \t", colon + 1);
    fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) EXPECT_EQ(fields[set], "0000000000000000") << set;
  EXPECT_EQ(fields["NoNewPrivs"], "1");
}

std::vector<std::string> entries_of(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename());
  return names;
}

// The status answers "Client busy" while a statistics pass holds the client: asked again then.
Json tunnel_status(testing::InvokeProcess& app) {
  Json status = app.call("wg_get_tunnel_status");
  for (int attempt = 0; attempt < 100 && status == Json{{"err", "Client busy"}}; ++attempt) {
    std::this_thread::sleep_for(20ms);
    status = app.call("wg_get_tunnel_status");
  }
  return status;
}

TEST_F(RealTunnel, HandshakeTrafficStatisticsWatchdogAndCleanTeardown) {
  game->answer("/dynamic.json", 200, R"({"clients": 7})");
  auto app = start_app();
  EXPECT_EQ(app->call("wg_initialize"), (Json{{"ok", app_keys.public_key}}));

  const auto started = std::chrono::steady_clock::now();
  const Json connected = app->call("wg_connect_tunnel", {{"registration", registration()}, {"subdomain", "e2e"}});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(connected.contains("ok")) << connected.dump() << "\n" << app->stderr_text();
  EXPECT_EQ(connected["ok"]["connectAddress"], "192.0.2.1:30120");
  // A handshake ends the wait at once; without one the connect would take its full 10 s.
  EXPECT_LT(took, 8s);
  EXPECT_EQ(app->wait_for_event("tunnel-connected", 1s), Json("192.0.2.1:30120"));
  const auto handshakes = relay_ns->exec({"wg", "show", kRelayInterface, "latest-handshakes"});
  EXPECT_EQ(handshakes.stdout_text.find("\t0\n"), std::string::npos) << handshakes.stdout_text;

  // The adapter as the system sees it: address, route on the device with metric 5, MTU.
  EXPECT_NE(host_ns->ip({"-o", "address", "show", "dev", "QuillBarrow"}).stdout_text.find("10.100.1.2/32"),
            std::string::npos);
  const std::string route = host_ns->ip({"route", "show", "10.100.0.0/16"}).stdout_text;
  EXPECT_NE(route.find("dev QuillBarrow"), std::string::npos) << route;
  EXPECT_NE(route.find("metric 5"), std::string::npos) << route;
  EXPECT_NE(host_ns->ip({"link", "show", "QuillBarrow"}).stdout_text.find("mtu 1400"), std::string::npos);

  // Players reach the PC through the relay, and the PC reaches the relay.
  EXPECT_TRUE(ping(*relay_ns, kAssignedIp));
  EXPECT_TRUE(ping(*host_ns, kRelayTunnelAddress));

  EXPECT_EQ(app->call("wg_start_stats_loop"), (Json{{"ok", nullptr}}));
  const auto first = app->wait_for_event("tunnel-stats", 5s);
  ASSERT_TRUE(first.has_value()) << app->stderr_text();
  EXPECT_TRUE(ping(*relay_ns, kAssignedIp));
  std::optional<Json> later;
  for (int i = 0; i < 3; ++i) later = app->wait_for_event("tunnel-stats", 5s);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ((*first)["playersOnline"], 7);
  EXPECT_GT((*later)["bytesReceived"].get<std::uint64_t>(), (*first)["bytesReceived"].get<std::uint64_t>());
  EXPECT_GT((*later)["bytesSent"].get<std::uint64_t>(), (*first)["bytesSent"].get<std::uint64_t>());
  const Json status = tunnel_status(*app);
  ASSERT_TRUE(status.contains("ok") && status["ok"].is_object()) << status.dump();
  EXPECT_EQ(status["ok"]["connected"], true);
  EXPECT_EQ(status["ok"]["assignedIp"], kAssignedIp);
  EXPECT_GT(status["ok"]["rxBytes"].get<std::uint64_t>(), 0U);
  EXPECT_TRUE(app->events("tunnel-disconnected").empty());

  // The relay goes away: once the last handshake is older than the fresh limit, five stale passes
  // later the watchdog resets the client by itself.
  ASSERT_TRUE(relay_ns->ip({"link", "del", kRelayInterface}).status.success());
  const auto gone = app->wait_for_event("tunnel-disconnected", std::chrono::seconds(kFreshHandshakeSecs + 15));
  ASSERT_TRUE(gone.has_value()) << app->stderr_text();
  EXPECT_TRUE(gone->is_null());
  EXPECT_EQ(tunnel_status(*app)["ok"]["connected"], false);
  // The watchdog leaves the adapter for the next connect or disconnect.
  EXPECT_TRUE(host_ns->ip({"link", "show", "QuillBarrow"}).status.success());

  EXPECT_EQ(app->call("wg_disconnect_tunnel"), (Json{{"ok", nullptr}}));
  EXPECT_FALSE(host_ns->ip({"link", "show", "QuillBarrow"}).status.success());
  EXPECT_EQ(host_ns->ip({"route", "show", "10.100.0.0/16"}).stdout_text, "");
  EXPECT_TRUE(app->finish().success()) << app->stderr_text();

  // Nothing is left: no interface of the tunnel and no process in the application's namespace.
  EXPECT_EQ(sorted_interfaces(*host_ns), (std::vector<std::string>{"lo", "vb"}));
  EXPECT_EQ(sorted_interfaces(*relay_ns), (std::vector<std::string>{"lo", "va"}));
  EXPECT_TRUE(host_ns->pids().empty());
  EXPECT_FALSE(is_socket(kUserspaceSocket));
}

// This kernel has no WireGuard, so the helper runs wireguard-go: without any capability, and on a
// control socket whose only connection is the helper's and whose name is gone, so no other program
// can configure the tunnel or borrow a right by tracing wireguard-go.
TEST_F(RealTunnel, WireguardGoRunsWithoutCapabilityOnAnUnnamedControlSocket) {
  game->answer("/dynamic.json", 200, R"({"clients": 2})");
  auto app = start_app();
  const Json connected = app->call("wg_connect_tunnel", {{"registration", registration()}, {"subdomain", "e2e"}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump() << "\n" << app->stderr_text();
  const auto userspace = process_named(*host_ns, "wireguard-go");
  if (!userspace) GTEST_SKIP() << "the kernel's WireGuard serves the adapter here";

  expect_no_capability(*userspace);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(kUserspaceSocket)));
  EXPECT_EQ(entries_of("/run/wireguard"), (std::vector<std::string>{"relay0.sock"}));
  const auto asked = host_ns->exec({"wg", "show", "QuillBarrow", "dump"});
  EXPECT_FALSE(asked.status.success()) << asked.stdout_text;

  // The tunnel works all the same: a handshake, traffic both ways, and the helper's figures.
  const auto handshakes = relay_ns->exec({"wg", "show", kRelayInterface, "latest-handshakes"});
  EXPECT_EQ(handshakes.stdout_text.find("\t0\n"), std::string::npos) << handshakes.stdout_text;
  EXPECT_TRUE(ping(*relay_ns, kAssignedIp));
  EXPECT_TRUE(ping(*host_ns, kRelayTunnelAddress));
  const Json status = tunnel_status(*app);
  ASSERT_TRUE(status.contains("ok") && status["ok"].is_object()) << status.dump();
  EXPECT_EQ(status["ok"]["connected"], true);
  EXPECT_GT(status["ok"]["rxBytes"].get<std::uint64_t>(), 0U);
  EXPECT_GT(status["ok"]["txBytes"].get<std::uint64_t>(), 0U);
  EXPECT_NE(host_ns->ip({"link", "show", "QuillBarrow"}).stdout_text.find("mtu 1400"), std::string::npos);
  expect_no_capability(*userspace);

  EXPECT_EQ(app->call("wg_disconnect_tunnel"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(app->finish().success()) << app->stderr_text();
  EXPECT_EQ(sorted_interfaces(*host_ns), (std::vector<std::string>{"lo", "vb"}));
  EXPECT_TRUE(host_ns->pids().empty());
  EXPECT_EQ(entries_of("/run/wireguard"), (std::vector<std::string>{"relay0.sock"}));
}

TEST_F(RealTunnel, ExitWithTheTunnelUpTakesItDown) {
  auto app = start_app();
  ASSERT_TRUE(app->call("wg_connect_tunnel", {{"registration", registration()}, {"subdomain", "e2e"}}).contains("ok"))
      << app->stderr_text();
  EXPECT_EQ(app->call("wg_start_stats_loop"), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(host_ns->ip({"link", "show", "QuillBarrow"}).status.success());
  EXPECT_TRUE(app->finish().success()) << app->stderr_text();
  EXPECT_EQ(sorted_interfaces(*host_ns), (std::vector<std::string>{"lo", "vb"}));
  EXPECT_TRUE(host_ns->pids().empty());
}

// As installed: the application runs as an ordinary user and only the helper holds CAP_NET_ADMIN,
// given to its file with setcap.
TEST_F(RealTunnel, OrdinaryUserConnectsThroughTheHelpersCapability) {
  testing::TempDir install;
  const std::string helper = (install / "quillbarrow-wg-helper").string();
  std::filesystem::copy_file(QBH_WG_HELPER_PATH, helper);
  const auto granted = testing::run_program({"setcap", "cap_net_admin+ep", helper});
  if (!granted.status.success()) GTEST_SKIP() << "setcap does not work here: " << text_of(granted);
  ASSERT_TRUE(testing::run_program({"chmod", "0755", install.path().string(), helper}).status.success());
  // What a Debian machine gives every user: the TUN device open to all (this machine's is not, so a
  // node that is stands over it in this test's mount namespace only), wireguard-go's socket folder
  // writable, and the user's own folders.
  const std::string tun = (install / "tun").string();
  ASSERT_TRUE(testing::run_program({"mknod", "-m", "666", tun, "c", "10", "200"}).status.success());
  ASSERT_TRUE(testing::run_program({"mount", "--bind", tun, "/dev/net/tun"}).status.success());
  ASSERT_TRUE(testing::run_program({"chown", "nobody", "/run/wireguard"}).status.success());
  ASSERT_TRUE(testing::run_program({"chown", "-R", "nobody", xdg.root().string()}).status.success());

  auto app = start_app({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}, helper);
  const Json connected = app->call("wg_connect_tunnel", {{"registration", registration()}, {"subdomain", "e2e"}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump() << "\n" << app->stderr_text();
  EXPECT_TRUE(ping(*relay_ns, kAssignedIp));
  // The helper's right stays with the helper: wireguard-go, run as the same user, has none to lend.
  if (const auto userspace = process_named(*host_ns, "wireguard-go")) expect_no_capability(*userspace);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(kUserspaceSocket)));
  EXPECT_EQ(app->call("wg_disconnect_tunnel"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(app->finish().success()) << app->stderr_text();
  EXPECT_EQ(sorted_interfaces(*host_ns), (std::vector<std::string>{"lo", "vb"}));
  EXPECT_TRUE(host_ns->pids().empty());
}

TEST_F(RealTunnel, WithoutTheCapabilityTheConnectSaysWhatIsMissing) {
  auto app = start_app({"setpriv", "--inh-caps=-net_admin", "--bounding-set=-net_admin"});
  const Json answer = app->call("wg_connect_tunnel", {{"registration", registration()}, {"subdomain", "e2e"}});
  const std::string expected = std::string("Failed to create WireGuard adapter: the WireGuard helper ") +
                               QBH_WG_HELPER_PATH +
                               " does not hold the CAP_NET_ADMIN capability (network administration); grant it with: "
                               "sudo setcap cap_net_admin+ep " + QBH_WG_HELPER_PATH;
  EXPECT_EQ(answer, (Json{{"err", expected}})) << app->stderr_text();
  EXPECT_EQ(app->wait_for_event("tunnel-error", 1s), Json(expected));
  EXPECT_EQ(tunnel_status(*app)["ok"]["connected"], false);
  EXPECT_TRUE(app->finish().success());
  EXPECT_EQ(sorted_interfaces(*host_ns), (std::vector<std::string>{"lo", "vb"}));
}

}  // namespace
}  // namespace qbh
