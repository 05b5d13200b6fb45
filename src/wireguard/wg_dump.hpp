#pragma once
// The reader of `wg show <interface> dump`: the interface's line (private key, public key, listen
// port, fwmark), then one line per peer (public key, preshared key, endpoint, allowed IPs, latest
// handshake in seconds since the epoch with 0 for none, received bytes, sent bytes, keepalive), the
// fields separated by tabs.
#include "core/result.hpp"
#include "wireguard/interface.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::wireguard {

struct PeerFigures {
  std::string public_key;
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::optional<std::uint64_t> latest_handshake;  // seconds since the epoch; none when wg shows 0
};

Result<std::vector<PeerFigures>> parse_wg_dump(std::string_view dump);

// All peers' traffic added up; the age of the newest handshake at `now` (seconds since the epoch),
// the largest value when it lies in the future.
WgStats stats_from_peers(const std::vector<PeerFigures>& peers, std::uint64_t now);

}  // namespace qbh::wireguard
