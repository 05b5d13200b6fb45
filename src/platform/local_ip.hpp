#pragma once
// The local IPv4 address of the interface that carries the default route.
#include "core/result.hpp"

#include <string>

namespace qbh::platform {

inline constexpr const char* kLocalIpUnavailable =
    "The Local IP Address wasn't available in the network interfaces list/table";
inline constexpr const char* kLocalIpStrategyError = "An error occurred executing the underlying strategy error.\n{}";

// Default routes (destination 0.0.0.0) from the IPv4 routing table in table order, then the
// interfaces' IPv4 addresses in the order the system lists them; the first address of an interface
// that carries a default route wins.
Result<std::string> local_ipv4();

}  // namespace qbh::platform
