/*
 * Checks how the machine's own IPv4 address is chosen from a kernel route table and a list of
 * interface addresses. The table-driven test feeds both as plain data to pick_local_ipv4, so its
 * answers do not depend on the machine. The later tests go through local_ipv4, first with a route
 * file in a temporary folder and then with the system's own table. Errors come in two kinds: no
 * suitable address, and a table that cannot be read.
 */
#include "platform/local_ip.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <optional>
#include <string>

namespace qbh::platform {
namespace {

using qbh::testing::TempDir;
using qbh::testing::write_text;

// The kernel's header line, tabs and trailing padding included.
constexpr const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
    "                                                       \n";

std::string route(const char* iface, const char* destination, const char* metric, const char* mask) {
  return fmt::format("{}\t{}\t0100A8C0\t0003\t0\t0\t{}\t{}\t0\t0\t0                                              \n",
                     iface, destination, metric, mask);
}

TEST(PlatformLocalIp, PicksTheFirstListedAddressOfAnInterfaceWithADefaultRoute) {
  const InterfaceAddresses typical = {{"lo", "127.0.0.1"}, {"tun0", "10.8.0.2"}, {"wlan0", "192.168.1.20"},
                                      {"eth0", "192.168.0.10"}};
  struct Case {
    const char* name;
    std::string table;
    InterfaceAddresses addresses;
    std::optional<std::string> expected;  // none: kLocalIpUnavailable
  };
  const Case cases[] = {
      {"one default route", kHeader + route("eth0", "00000000", "100", "00000000") +
                                route("eth0", "0000A8C0", "100", "00FFFFFF"),
       typical, "192.168.0.10"},
      {"two default routes: the address listed first wins",
       kHeader + route("eth0", "00000000", "100", "00000000") + route("wlan0", "00000000", "600", "00000000"),
       typical, "192.168.1.20"},
      // The kernel lists routes by metric already; the table order is taken as it is, the metric
      // column is not read.
      {"metric does not reorder", kHeader + route("wlan0", "00000000", "600", "00000000") +
                                      route("eth0", "00000000", "50", "00000000"),
       {{"eth0", "192.168.0.10"}, {"wlan0", "192.168.1.20"}}, "192.168.0.10"},
      {"a tunnel without a default route is ignored",
       kHeader + route("tun0", "0000080A", "0", "0000FFFF") + route("eth0", "00000000", "100", "00000000"), typical,
       "192.168.0.10"},
      {"an address label belongs to its interface", kHeader + route("eth0", "00000000", "100", "00000000"),
       {{"lo", "127.0.0.1"}, {"eth0:1", "10.0.0.5"}, {"eth0", "192.168.0.10"}}, "10.0.0.5"},
      {"the default route's interface has no IPv4 address", kHeader + route("ppp0", "00000000", "0", "00000000"),
       typical, std::nullopt},
      {"no default route", kHeader + route("eth0", "0000A8C0", "100", "00FFFFFF"), typical, std::nullopt},
      {"header only", kHeader, typical, std::nullopt},
      {"empty table", "", typical, std::nullopt},
      {"no addresses", kHeader + route("eth0", "00000000", "100", "00000000"), {}, std::nullopt},
      {"no trailing newline", std::string(kHeader) + "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0",
       typical, "192.168.0.10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picked = pick_local_ipv4(c.table, c.addresses);
    if (c.expected) {
      ASSERT_TRUE(picked.ok()) << picked.error();
      EXPECT_EQ(*picked, *c.expected);
    } else {
      ASSERT_FALSE(picked.ok()) << *picked;
      EXPECT_EQ(picked.error(), kLocalIpUnavailable);
    }
  }
}

TEST(PlatformLocalIp, AnUnreadableRouteTableIsAStrategyError) {
  TempDir dir;
  // A file that cannot be opened yields its own text with the system's reason, not
  // kLocalIpUnavailable, so the two failures stay distinguishable.
  auto answer = local_ipv4(dir / "missing-route-table");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "An error occurred executing the underlying strategy error.\nNo such file or directory");
}

TEST(PlatformLocalIp, ReadsTheGivenTableWithTheSystemsInterfaces) {
  TempDir dir;
  // Only the loopback interface carries the default route here, and it always has 127.0.0.1.
  write_text(dir / "route", kHeader + route("lo", "00000000", "0", "00000000"));
  auto answer = local_ipv4(dir / "route");
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Searching backwards from position 0 can match at the very start alone, so this is a prefix
  // test.
  EXPECT_EQ(answer->rfind("127.", 0), 0u) << *answer;
}

TEST(PlatformLocalIp, TheSystemAnswersAnAddressOrUnavailable) {
  // The outcome depends on the machine running the test: one without a default route is fine too,
  // as long as the error is the agreed one.
  auto answer = local_ipv4();
  if (!answer.ok()) {
    EXPECT_EQ(answer.error(), kLocalIpUnavailable);
    return;
  }
  in_addr parsed{};
  // inet_pton returns 1 for a well-formed dotted address; the parsed value itself is not needed.
  EXPECT_EQ(::inet_pton(AF_INET, answer->c_str(), &parsed), 1) << *answer;
}

}  // namespace
}  // namespace qbh::platform
