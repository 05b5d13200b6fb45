/*
 * Checks the parts beneath the client: parsing a WireGuard dump, turning its peers into one
 * reading, validating endpoints and networks, and the Linux adapter's behaviour before any helper
 * runs. Dump text is parsed into per-peer figures, which are then summed and aged against a given
 * time, so neither step needs a live interface. The adapter tests stop at the search for the
 * helper, so no real tunnel is created.
 */
#include "wireguard/interface.hpp"
#include "wireguard/linux_interface.hpp"
#include "wireguard/wg_dump.hpp"

#include "core/encoding.hpp"
#include "support/temp_dir.hpp"

#include "support/test_keys.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace qbh {
namespace {

using wireguard::PeerFigures;
using wireguard::WgStats;

// The interface's own line has four tab-separated fields and comes first in a dump; peer lines
// have eight.
constexpr const char* kInterfaceLine = "cHJpdmF0ZQ==\tcHVibGlj\t44773\toff\n";

// Takes the numbers as text so that tests can also pass malformed or out-of-range values.
std::string peer_line(const std::string& handshake, const std::string& rx, const std::string& tx) {
  return "UGVlcg==\t(none)\t192.0.2.1:51820\t10.100.0.0/16\t" + handshake + "\t" + rx + "\t" + tx + "\t25\n";
}

TEST(WgDump, ReadsPeersAndTreatsAZeroHandshakeAsNone) {
  auto peers = wireguard::parse_wg_dump(std::string(kInterfaceLine) + peer_line("1798302797", "92", "180") +
                                        peer_line("0", "5", "7"));
  ASSERT_TRUE(peers.ok()) << peers.error();
  ASSERT_EQ(peers->size(), 2U);
  EXPECT_EQ((*peers)[0].latest_handshake, 1798302797U);
  EXPECT_EQ((*peers)[0].rx_bytes, 92U);
  EXPECT_EQ((*peers)[0].tx_bytes, 180U);
  // A handshake time of 0 means that none has happened, so it must become an empty optional; kept
  // as a number, it would look like a very old handshake.
  EXPECT_FALSE((*peers)[1].latest_handshake.has_value());

  // An interface without peers is a valid dump with an empty list, not an error.
  auto alone = wireguard::parse_wg_dump(kInterfaceLine);
  ASSERT_TRUE(alone.ok());
  EXPECT_TRUE(alone->empty());
}

TEST(WgDump, RefusesWhatIsNotADump) {
  // Covers empty input, a short interface line, a peer line with six fields, a handshake that is
  // not a number, a negative counter, a counter of 2^64, which is one more than 64 bits can hold,
  // and a blank line at the end.
  const std::vector<std::string> cases = {
      "",
      "\n",
      "a\tb\tc\n",
      std::string(kInterfaceLine) + "UGVlcg==\t(none)\t(none)\t(none)\t0\t0\n",
      std::string(kInterfaceLine) + peer_line("soon", "1", "2"),
      std::string(kInterfaceLine) + peer_line("1", "-1", "2"),
      std::string(kInterfaceLine) + peer_line("1", "18446744073709551616", "2"),
      std::string(kInterfaceLine) + peer_line("1", "1", "2") + "\n",
  };
  for (const auto& dump : cases) EXPECT_FALSE(wireguard::parse_wg_dump(dump).ok()) << dump;
}

// Counters are summed over the peers and the age comes from the latest handshake: at time 1000,
// stamps 900 and 990 give an age of 10. A sum past the 64-bit maximum stays at the maximum. A
// stamp even one second ahead of now yields the largest possible age, so it does not pass for a
// fresh handshake.
TEST(WgDump, ReadingAddsPeersAndAgesTheNewestHandshake) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    std::vector<PeerFigures> peers;
    std::uint64_t now;
    WgStats expected;
  };
  const std::vector<Case> cases = {
      {"no peers", {}, 1000, WgStats{}},
      {"no handshake", {{"a", 10, 20, std::nullopt}}, 1000, WgStats{10, 20, 0, false}},
      {"newest of two", {{"a", 1, 2, 900}, {"b", 3, 4, 990}}, 1000, WgStats{4, 6, 10, true}},
      {"handshake now", {{"a", 0, 0, 1000}}, 1000, WgStats{0, 0, 0, true}},
      {"handshake in the future", {{"a", 0, 0, 1001}}, 1000, WgStats{0, 0, max, true}},
      {"counters that would wrap", {{"a", max, 0, std::nullopt}, {"b", 5, 0, std::nullopt}}, 1000,
       WgStats{max, 0, 0, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(wireguard::stats_from_peers(c.peers, c.now), c.expected) << c.what;
}

TEST(Endpoint, LiteralsStandAndHostNamesResolve) {
  EXPECT_EQ(*wireguard::resolve_endpoint("192.0.2.1:51820"), "192.0.2.1:51820");
  EXPECT_EQ(*wireguard::resolve_endpoint("[2001:db8::1]:51820"), "[2001:db8::1]:51820");
  auto local = wireguard::resolve_endpoint("localhost:51820");
  ASSERT_TRUE(local.ok()) << local.error();
  // Which address family localhost resolves to depends on the machine, so either loopback form is
  // accepted.
  EXPECT_TRUE(*local == "127.0.0.1:51820" || *local == "[::1]:51820") << *local;

  for (const char* bad : {"192.0.2.1", ":51820", "192.0.2.1:70000", "192.0.2.1:port"}) {
    auto resolved = wireguard::resolve_endpoint(bad);
    ASSERT_FALSE(resolved.ok()) << bad;
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // check. The reason that follows the prefix differs between inputs and is left open.
    EXPECT_EQ(resolved.error().rfind(std::string("Failed to resolve endpoint '") + bad + "': ", 0), 0U)
        << resolved.error();
  }
}

// The prefix length may reach 32 for IPv4 and 128 for IPv6, and 0 is allowed. A missing or
// non-numeric length, a host name or an address with only three octets is refused.
TEST(Endpoint, NetworksNeedAnAddressAndAPrefixOfItsFamily) {
  for (const char* good : {"10.100.1.2/32", "10.0.0.0/8", "2001:db8::1/128", "0.0.0.0/0"}) {
    EXPECT_TRUE(wireguard::parse_ip_network(good).ok()) << good;
  }
  for (const char* bad : {"10.100.1.2", "10.100.1.2/33", "2001:db8::1/129", "10.100.1.2/", "10.100.1.2/x",
                          "host/32", "10.100.1/32"}) {
    EXPECT_FALSE(wireguard::parse_ip_network(bad).ok()) << bad;
  }
}

// Creation checks that need no helper: each fails before one is looked for, which the missing
// helper below would otherwise report.
TEST(LinuxAdapter, ValuesAreCheckedBeforeTheHelperIsSought) {
  testing::TempDir dir;
  testing::ScopedEnv helper(wireguard::kHelperPathVariable, (dir / "missing-helper").string());
  // This configuration passes all the value checks, so on its own it gets as far as the missing
  // helper. Its endpoint is a literal address and needs no name lookup.
  wireguard::WgInterfaceConfig good{testing::test_key(1), testing::test_key(2), "192.0.2.1:51820", "10.100.1.2/32", 25, 1400};
  struct Case {
    const char* what;
    wireguard::WgInterfaceConfig config;
    std::string error;
  };
  // Copies the good configuration and alters one field, so each error can be traced to that field
  // alone.
  auto with = [&good](auto change) {
    auto config = good;
    change(config);
    return config;
  };
  const std::vector<Case> cases = {
      {"private key", with([](auto& c) { c.private_key = "abc"; }), "Invalid private key encoding"},
      {"short peer key", with([](auto& c) { c.peer_public_key = encoding::base64_encode(std::vector<std::uint8_t>(16, 1)); }),
       "server public key must be 32 bytes"},
      {"endpoint", with([](auto& c) { c.endpoint = ":51820"; }),
       "Failed to resolve endpoint ':51820': invalid socket address"},
      {"address", with([](auto& c) { c.address = "10.100.1.2"; }),
       "Interface address should be in CIDR notation (e.g., 10.100.1.2/32)"},
      {"no helper", good,
       "WireGuard helper not found. The app should include quillbarrow-wg-helper, but it appears to be missing. Please "
       "reinstall the application."},
  };
  for (const auto& c : cases) {
    // A new adapter for each case keeps one failure from affecting the next, and each must still
    // be down after its refusal.
    wireguard::LinuxWgInterface adapter;
    auto created = adapter.create_wg_interface(c.config);
    ASSERT_FALSE(created.ok()) << c.what;
    EXPECT_EQ(created.error(), c.error) << c.what;
    EXPECT_EQ(adapter.state(), wireguard::WgInterfaceState::down) << c.what;
  }
}

TEST(LinuxAdapter, ReadingBeforeAnyCreationIsTheDefault) {
  wireguard::LinuxWgInterface adapter;
  EXPECT_EQ(adapter.query_stats(), WgStats{});
  // Closing an adapter that was never created must be harmless and leave it down.
  adapter.close_wg_adapter();
  EXPECT_EQ(adapter.state(), wireguard::WgInterfaceState::down);
}

}  // namespace
}  // namespace qbh
