#pragma once
// The checks every value passes before the helper hands it to a network program. Each refuses
// anything but the one shape the adapter's set-up uses, so no value can carry an option, a second
// configuration line or another interface's name.
#include "core/result.hpp"

#include <cstdint>
#include <string_view>

namespace qbh::wg_helper {

inline constexpr std::uint16_t kMinMtu = 576;  // the IPv4 datagram every host must take

// Standard padded base64 of exactly 32 bytes; `what` names the value in the error text.
Result<void> check_key(std::string_view text, std::string_view what);
// "HOST:PORT": an IPv4 address, a bracketed IPv6 address or a DNS host name, and a port 1-65535.
Result<void> check_endpoint(std::string_view text);
// "10.100.X.Y/32": one IPv4 host address inside the tunnel network.
Result<void> check_tunnel_address(std::string_view text);
Result<void> check_mtu(std::uint16_t mtu);

}  // namespace qbh::wg_helper
