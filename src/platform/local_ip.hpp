#pragma once
// The local IPv4 address of the interface that carries the default route.
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qbh::platform {

inline constexpr const char* kLocalIpUnavailable =
    "The Local IP Address wasn't available in the network interfaces list/table";
inline constexpr const char* kLocalIpStrategyError = "An error occurred executing the underlying strategy error.\n{}";

// Default routes (destination 0.0.0.0) from the IPv4 routing table in table order, then the
// interfaces' IPv4 addresses in the order the system lists them; the first address of an interface
// that carries a default route wins.
Result<std::string> local_ipv4();
// The same, reading the routing table from `route_table_file` (normally /proc/net/route).
Result<std::string> local_ipv4(const std::filesystem::path& route_table_file);

// (interface name, IPv4 address text) in the order the system lists the addresses. An address
// label such as "eth0:1" belongs to the interface "eth0".
using InterfaceAddresses = std::vector<std::pair<std::string, std::string>>;

// The choice itself: `route_table` is the text of /proc/net/route (a header line, then one route a
// line). Answers kLocalIpUnavailable when no listed address belongs to an interface with a default route.
Result<std::string> pick_local_ipv4(std::string_view route_table, const InterfaceAddresses& addresses);

}  // namespace qbh::platform
