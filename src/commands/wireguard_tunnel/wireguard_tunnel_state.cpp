/*
 * Builds the shared client in one place: the default constructor delegates to the other, which
 * moves its adapter into the client.
 */
#include "commands/wireguard_tunnel/wireguard_tunnel_state.hpp"

#include "wireguard/linux_interface.hpp"

namespace qbh::wireguard_tunnel {

WireGuardTunnelState::WireGuardTunnelState() : WireGuardTunnelState(std::make_unique<wireguard::LinuxWgInterface>()) {}

WireGuardTunnelState::WireGuardTunnelState(std::unique_ptr<wireguard::WgInterface> adapter)
    : client(std::make_shared<wireguard::SharedWgClient>(std::move(adapter))) {}

}  // namespace qbh::wireguard_tunnel
