// The Linux adapter against a scripted helper program: which requests it sends in which order, how
// it words each failure and what it logs. The real helper is driven by the namespace tests.
#include "wireguard/linux_interface.hpp"

#include "core/encoding.hpp"
#include "core/json_parse.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include "support/test_keys.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;
using wireguard::WgInterfaceState;

// The environment variables lead the adapter to the fake helper, and lead that helper to its
// script and record. Tests set the script first, run the adapter, then read the record.
class ScriptedHelper : public ::testing::Test {
 protected:
  ScriptedHelper()
      : helper_(wireguard::kHelperPathVariable, std::string(QBH_FAKE_PROGRAMS_DIR) + "/fake_wg_helper"),
        script_("FAKE_WG_HELPER_SCRIPT", (dir_ / "script.json").string()),
        record_("FAKE_WG_HELPER_RECORD", (dir_ / "record.txt").string()) {
    // With an empty script each request of a creation succeeds, so a test names only the
    // operations whose answer matters to it.
    write_script(Json::object());
  }

  // Replaces the whole script, so answers set earlier are gone. A new script also reaches an
  // adapter that is already running, which the statistics test relies on.
  void write_script(const Json& script) { testing::write_text(dir_ / "script.json", script.dump()); }

  // The ops of the requests the helper received, in order.
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& request : requests()) out.push_back(request["op"].get<std::string>());
    return out;
  }
  // The record holds one JSON request per line. If the file does not exist the stream fails to
  // open and the result is empty, which is how a test sees that nothing was sent.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::ifstream in(dir_ / "record.txt");
    for (std::string line; std::getline(in, line);) out.push_back(*json_parse::parse(line));
    return out;
  }
  // Harmless when there is no record yet. It may also be called while an adapter is alive: later
  // requests then start a new record, so creation and teardown can be checked apart.
  void forget_requests() { stdfs::remove(dir_ / "record.txt"); }

  // The values are, in order, the private key, the peer's public key, the endpoint, the interface
  // address, the keepalive and the MTU. The /32 address covers only this host, so the tunnel
  // network needs its own route.
  static wireguard::WgInterfaceConfig config() {
    return {testing::test_key(1), testing::test_key(2), "192.0.2.1:51820", "10.100.1.2/32", 25, 1400};
  }

  // The folder comes first because the paths in the script and record variables are built from it,
  // and members are initialised in the order of declaration, whatever the initialiser list says.
  testing::TempDir dir_;
  testing::ScopedEnv helper_, script_, record_;
  testing::LogCapture logs_{testing::every_line_config()};
};

// The order matters: Linux refuses a route through a link that is down, so the route step has to
// follow the one that brings the interface up.
const std::vector<std::string> kCreated = {"open", "configure", "address", "up", "route", "mtu", "firewall"};

TEST_F(ScriptedHelper, CreationRunsEveryStepInOrderAndStoresTheConfiguration) {
  write_script({{"firewall", {{"kind", "none"}}}});
  wireguard::LinuxWgInterface adapter;
  auto created = adapter.create_wg_interface(config());
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(adapter.state(), WgInterfaceState::connected);
  ASSERT_TRUE(adapter.config().has_value());
  EXPECT_EQ(adapter.config()->address, "10.100.1.2/32");
  EXPECT_EQ(ops(), kCreated);

  const auto sent = requests();
  // The indexes follow the order of the creation steps: 1 is the configure request, 2 the address
  // and 5 the MTU.
  EXPECT_EQ(sent[1]["privateKey"], testing::test_key(1));
  EXPECT_EQ(sent[1]["peerPublicKey"], testing::test_key(2));
  EXPECT_EQ(sent[1]["endpoint"], "192.0.2.1:51820");
  EXPECT_EQ(sent[1]["persistentKeepalive"], 25);
  EXPECT_EQ(sent[2]["address"], "10.100.1.2/32");
  EXPECT_EQ(sent[5]["mtu"], 1400);
  EXPECT_TRUE(logs_.contains("Creating new QuillBarrow WireGuard adapter"));
  EXPECT_TRUE(logs_.contains("Set MTU to 1400 on QuillBarrow interface"));
  EXPECT_TRUE(logs_.contains("No active firewall (firewalld or ufw) found; the QuillBarrow interface needs no inbound rule"));
  // Nothing of the key reaches the log.
  EXPECT_FALSE(logs_.contains(testing::test_key(1)));

  // A second creation is refused before anything is sent, so the recorded requests stay the same
  // and the running tunnel is not disturbed.
  auto again = adapter.create_wg_interface(config());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Interface already exists");
  EXPECT_EQ(ops(), kCreated);
}

// The name is resolved before the request goes out. Which address family localhost yields depends
// on the machine, so both are accepted, with IPv6 in brackets to keep the port apart.
TEST_F(ScriptedHelper, HostNameEndpointReachesTheHelperResolved) {
  auto with_host = config();
  with_host.endpoint = "localhost:51820";
  wireguard::LinuxWgInterface adapter;
  ASSERT_TRUE(adapter.create_wg_interface(with_host).ok());
  const std::string endpoint = requests()[1]["endpoint"];
  EXPECT_TRUE(endpoint == "127.0.0.1:51820" || endpoint == "[::1]:51820") << endpoint;
}

TEST_F(ScriptedHelper, AnAdapterLeftFromEarlierIsReused) {
  write_script({{"open", {{"kind", "existing"}}}});
  wireguard::LinuxWgInterface adapter;
  ASSERT_TRUE(adapter.create_wg_interface(config()).ok());
  EXPECT_TRUE(logs_.contains("Reusing existing QuillBarrow WireGuard adapter"));
  EXPECT_FALSE(logs_.contains("Creating new QuillBarrow WireGuard adapter"));
}

TEST_F(ScriptedHelper, FailedStepsAreWordedAndTheAdapterRemoved) {
  struct Case {
    const char* op;
    std::string error;
    std::vector<std::string> ops;
  };
  // The address and route steps share their opening words and differ by the command named after
  // them. The cleanup is a single close in each case, even when opening failed or the link was
  // already up.
  const std::vector<Case> cases = {
      {"open", "Failed to create WireGuard adapter: no right", {"open", "close"}},
      {"configure", "Failed to configure WireGuard interface: no right", {"open", "configure", "close"}},
      {"address", "Failed to set interface address: ip address replace: no right",
       {"open", "configure", "address", "close"}},
      {"up", "Failed to bring up WireGuard interface: no right", {"open", "configure", "address", "up", "close"}},
      {"route", "Failed to set interface address: ip route replace: no right",
       {"open", "configure", "address", "up", "route", "close"}},
  };
  for (const auto& c : cases) {
    // The adapter of the previous round has been destroyed by now, so clearing here also drops
    // whatever its destruction sent.
    forget_requests();
    write_script({{c.op, {{"ok", false}, {"error", "no right"}}}});
    wireguard::LinuxWgInterface adapter;
    auto created = adapter.create_wg_interface(config());
    ASSERT_FALSE(created.ok()) << c.op;
    EXPECT_EQ(created.error(), c.error);
    EXPECT_EQ(adapter.state(), WgInterfaceState::down) << c.op;
    // The adapter is still in scope, so the recorded close comes from the failed creation and not
    // from the destructor.
    EXPECT_EQ(ops(), c.ops) << c.op;
  }
}

TEST_F(ScriptedHelper, HelperThatEndsOrAnswersGarbageFailsTheStep) {
  // A plain string in place of a reply object makes the helper quit in the middle of the creation.
  write_script({{"configure", "exit"}});
  wireguard::LinuxWgInterface adapter;
  auto created = adapter.create_wg_interface(config());
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), "Failed to configure WireGuard interface: the WireGuard helper ended");

  // The same adapter is used again: after the helper ended it must be able to start over, and must
  // not claim that the interface exists. The reply is garbage because its success flag is a text
  // and not a boolean.
  write_script({{"open", {{"ok", "yes"}}}});
  auto garbage = adapter.create_wg_interface(config());
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().rfind("Failed to create WireGuard adapter: the WireGuard helper answered garbage: ", 0), 0U)
      << garbage.error();
}

// The started flag separates a command that ran and was refused, which is only logged, from one
// that could not be run at all, which fails the creation.
TEST_F(ScriptedHelper, MtuThatCannotBeSetIsAWarningAndOneThatCannotRunAnError) {
  write_script({{"mtu", {{"ok", false}, {"error", "invalid argument"}}}});
  {
    wireguard::LinuxWgInterface adapter;
    ASSERT_TRUE(adapter.create_wg_interface(config()).ok());
    EXPECT_TRUE(logs_.contains("Could not set MTU to 1400 on QuillBarrow: invalid argument"));
  }
  write_script({{"mtu", {{"ok", false}, {"started", false}, {"error", "No such file or directory"}}}});
  forget_requests();
  wireguard::LinuxWgInterface adapter;
  auto created = adapter.create_wg_interface(config());
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), "Failed to run ip for MTU: No such file or directory");
  // Up and kept, but not counted as configured: the next connect or disconnect takes it down.
  EXPECT_EQ(adapter.state(), WgInterfaceState::connected);
  EXPECT_FALSE(adapter.config().has_value());
  // The creation stops before the firewall step and sends no close, unlike failures of the earlier
  // steps.
  EXPECT_EQ(ops(), (std::vector<std::string>{"open", "configure", "address", "up", "route", "mtu"}));
  adapter.close_wg_adapter();
  EXPECT_EQ(ops().back(), "close");
}

TEST_F(ScriptedHelper, FirewallOutcomesAreLoggedAndNeverFailTheCreation) {
  // The replies cover a new rule, an existing one, a refusal and a firewall tool that could not be
  // started. Both failures tell the user to allow the connections by hand.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"kind", "ufw"}}, "Created firewall rule 'QuillBarrow Allow All Inbound'"},
      {{{"kind", "firewalld"}}, "Created firewall rule 'QuillBarrow Allow All Inbound'"},
      {{{"kind", "ufw"}, {"existed", true}}, "Firewall rule 'QuillBarrow Allow All Inbound' already exists"},
      {{{"kind", "ufw"}, {"ok", false}, {"error", "ERROR: You need to be root"}},
       "Could not create firewall rule 'QuillBarrow Allow All Inbound': ERROR: You need to be root. You may need to "
       "allow incoming connections on the QuillBarrow interface manually."},
      {{{"kind", "firewalld"}, {"ok", false}, {"started", false}, {"error", "No such file or directory"}},
       "Failed to run firewalld for firewall rule: No such file or directory. You may need to allow incoming "
       "connections on the QuillBarrow interface manually."},
  };
  for (const auto& [reply, line] : cases) {
    write_script({{"firewall", reply}});
    wireguard::LinuxWgInterface adapter;
    ASSERT_TRUE(adapter.create_wg_interface(config()).ok()) << line;
    EXPECT_TRUE(logs_.contains(line)) << line;
  }
}

TEST_F(ScriptedHelper, ClosingAndTeardownRemoveRouteAndAdapter) {
  {
    wireguard::LinuxWgInterface adapter;
    ASSERT_TRUE(adapter.create_wg_interface(config()).ok());
    forget_requests();
    adapter.close_wg_adapter();
    // The route goes first, while the link is still up; taking a link down makes Linux drop its
    // routes, and the deletion would then find nothing.
    EXPECT_EQ(ops(), (std::vector<std::string>{"route_delete", "down", "close"}));
    EXPECT_TRUE(logs_.contains("Removed route 10.100.0.0/16"));
    // Closing leaves state and configuration to the client.
    EXPECT_EQ(adapter.state(), WgInterfaceState::connected);
    // Clearing the record just before the scope ends leaves it to show the destructor alone. It
    // must stay empty, because an adapter that was closed is not torn down twice.
    forget_requests();
  }
  EXPECT_TRUE(ops().empty());

  // Here nobody closes the adapter, so its destructor does the teardown. Neither a failed route
  // deletion nor a failed link change may stop it from reaching the close request.
  write_script({{"route_delete", {{"ok", false}, {"error", "RTNETLINK answers: No such process"}}},
                {"down", {{"ok", false}, {"error", "Cannot find device"}}}});
  {
    wireguard::LinuxWgInterface adapter;
    ASSERT_TRUE(adapter.create_wg_interface(config()).ok());
    forget_requests();
  }
  EXPECT_EQ(ops(), (std::vector<std::string>{"route_delete", "down", "close"}));
  EXPECT_TRUE(logs_.contains("Route delete (may already be gone): RTNETLINK answers: No such process"));
  EXPECT_TRUE(logs_.contains("Failed to bring down WireGuard adapter on drop: Cannot find device"));
}

// The second line of the dump describes the peer. Its handshake time of 0 means none has happened,
// so the reading has 1500 bytes received, 2500 sent, age 0 and no handshake.
TEST_F(ScriptedHelper, ReadingComesFromTheDumpAndAnUnreadableOneIsTheDefault) {
  const std::string dump =
      "cHJpdmF0ZQ==\tcHVibGlj\t44773\toff\nUGVlcg==\t(none)\t192.0.2.1:51820\t10.100.0.0/16\t0\t1500\t2500\t25\n";
  write_script({{"stats", {{"output", dump}}}});
  wireguard::LinuxWgInterface adapter;
  ASSERT_TRUE(adapter.create_wg_interface(config()).ok());
  EXPECT_EQ(adapter.query_stats(), (wireguard::WgStats{1500, 2500, 0, false}));
  EXPECT_TRUE(logs_.contains("[WgInterface] Peer stats - rx: 1500, tx: 2500, handshake: None"));
  EXPECT_TRUE(logs_.contains("[WgInterface] query_stats - peers: 1, rx: 1500, tx: 2500, handshake_age: 0s, has_handshake: false"));

  // The caller gets the same value as for an adapter without traffic; only the log line tells the
  // two apart.
  write_script({{"stats", {{"output", "garbage"}}}});
  EXPECT_EQ(adapter.query_stats(), wireguard::WgStats{});
  EXPECT_TRUE(logs_.contains("[WgInterface] query_stats - could not read the adapter: line 1 is not an interface line"));
}

}  // namespace
}  // namespace qbh
