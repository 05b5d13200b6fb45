#pragma once
// Every wait and limit of the tunnel in one place; tests construct it with shorter times.
#include <chrono>
#include <cstdint>

namespace qbh::wireguard {

struct TunnelTimings {
  // A connect waits this long at most for the first handshake, reading the adapter at each poll.
  std::chrono::milliseconds handshake_wait{10'000};
  std::chrono::milliseconds handshake_poll{500};
  // The statistics loop's pass.
  std::chrono::milliseconds stats_pass{1'000};
  // A handshake no older than this is fresh.
  std::chrono::seconds fresh_handshake{270};
  // Without any handshake a connection this young still counts as fresh.
  std::chrono::seconds no_handshake_grace{30};
  // This many stale passes in a row declare the tunnel dead.
  std::uint32_t dead_after_stale_passes = 5;
  // Each player-count request to the local game server, its body included.
  std::chrono::milliseconds player_query_limit{2'000};
};

}  // namespace qbh::wireguard
