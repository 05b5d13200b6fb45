#pragma once
// wireguard-go's control protocol, the text `wg` speaks to its socket: a "set=1" or "get=1" request
// of key=value lines ending in a blank line, answered with key=value lines that end with "errno=N"
// and a blank line. The helper speaks it itself to the wireguard-go it started, whose socket nothing
// else can reach, where the kernel's adapter is set up and read with `wg`.
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::wg_helper::uapi {

inline constexpr std::string_view kGetRequest = "get=1\n\n";
// A reply longer than this is refused: the relay peer's figures take a few hundred bytes.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// What `wg setconf` sets from the helper's configuration: the private key, and the relay as the one
// peer, replacing any other, reaching the tunnel network only. Keys are base64 of 32 bytes (checked
// before); the endpoint an address with its port.
Result<std::string> set_request(std::string_view private_key, std::string_view peer_public_key,
                                std::string_view endpoint, std::optional<std::uint16_t> keepalive);

// A reply ends with a blank line.
bool is_complete(std::string_view reply);

// "errno=0" is success; anything else is refused with the number.
Result<void> check_set_reply(std::string_view reply);

// A "get=1" reply as `wg show <interface> dump` prints it: the interface's line (without its keys),
// then one line per peer.
Result<std::string> dump_from_get_reply(std::string_view reply);

}  // namespace qbh::wg_helper::uapi
