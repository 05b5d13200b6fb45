#pragma once
// The tunnel's managed state: the one tunnel client in its shared owner (commands, the statistics
// task and the exit clean-up each hold it on their own), the once-a-run initialisation flag, and the
// last game-server body the statistics tasks logged.
#include "wireguard/client.hpp"
#include "wireguard/interface.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace qbh::wireguard_tunnel {

// Shared by every statistics task of the run, so a body is logged again only when it changed.
struct LastDynamicBody {
  std::mutex mutex;
  std::string body;
};

struct WireGuardTunnelState {
  // The client over the Linux adapter.
  WireGuardTunnelState();
  // The client over another adapter (tests script one).
  explicit WireGuardTunnelState(std::unique_ptr<wireguard::WgInterface> adapter);

  std::shared_ptr<wireguard::SharedWgClient> client;
  std::mutex initialized_mutex;
  bool initialized = false;  // read and written with initialized_mutex held
  std::shared_ptr<LastDynamicBody> last_dynamic_body = std::make_shared<LastDynamicBody>();
};

}  // namespace qbh::wireguard_tunnel
