#pragma once
// The tunnel commands of the interface: initialise (the key pair), connect, disconnect, the three
// immediate read-outs, and the exit clean-up's disconnect.
#include "command_layer/command_table.hpp"
#include "commands/wireguard_tunnel/wireguard_tunnel_state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <memory>
#include <string>

namespace qbh::wireguard_tunnel {

inline constexpr const char* kClientBusy = "Client busy";
inline constexpr const char* kNotInitialized = "WireGuard not initialized";
inline constexpr const char* kNoPublicKey = "Failed to get public key";

// Loads or makes the key pair once a run and gives the client the application's event channel.
Result<void> ensure_wg_initialized(const app::AppHandle& app);

Result<std::string> wg_initialize(const app::AppHandle& app);
Result<std::string> wg_get_public_key(const app::AppHandle& app);
Result<Json> wg_connect_tunnel(const app::AppHandle& app, const wireguard::TunnelRegistrationResponse& registration,
                               const std::string& subdomain);
Result<void> wg_disconnect_tunnel(const app::AppHandle& app);
Result<bool> wg_is_connected(const app::AppHandle& app);
Result<Json> wg_get_tunnel_status(const app::AppHandle& app);

// The exit clean-up's task: waits for the client, stops the statistics loop and disconnects.
void cleanup_wireguard(std::shared_ptr<wireguard::SharedWgClient> shared);

void register_commands(app::CommandTable& table);

}  // namespace qbh::wireguard_tunnel
