#pragma once
// The once-a-pass statistics task: traffic, uptime and the game server's player count as
// "tunnel-stats", and the handshake watchdog that resets the client and emits "tunnel-disconnected"
// when the relay stopped answering, the interface's cue to reconnect.
#include "command_layer/command_table.hpp"
#include "commands/wireguard_tunnel/wireguard_tunnel_state.hpp"
#include "core/result.hpp"
#include "wireguard/client.hpp"

#include <cstdint>
#include <memory>
#include <stop_token>

namespace qbh::wireguard_tunnel {

// The players on the local game server: "/dynamic.json", else the length of "/players.json".
Result<std::uint32_t> query_tunnel_player_count(const wireguard::TunnelTimings& timings, LastDynamicBody& last_body);

// Runs until it sees `stats_loop_running` cleared, until the watchdog gives up, or until stopped.
void wg_stats_loop(std::shared_ptr<wireguard::SharedWgClient> shared, std::shared_ptr<LastDynamicBody> last_body,
                   const std::stop_token& stop);

Result<void> wg_start_stats_loop(const app::AppHandle& app);
Result<void> wg_stop_stats_loop(const app::AppHandle& app);

}  // namespace qbh::wireguard_tunnel
