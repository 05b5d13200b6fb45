#pragma once
// The one tunnel client behind a lock that a task may hold across its waits; commands that answer at
// once and the exit clean-up only try it.
#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

namespace qbh::wireguard_tunnel {

inline constexpr const char* kAdapterName = "QuillBarrow";

enum class ConnectionState { disconnected, connecting, connected };

struct WgClient {
  std::string adapter_name = kAdapterName;
  ConnectionState state = ConnectionState::disconnected;
  std::atomic<bool> stats_loop_running{false};
};

struct WireGuardTunnelState {
  std::timed_mutex mutex;
  WgClient client;
  // Set by the tunnel module: the teardown the exit clean-up starts as a task. Empty until then.
  std::function<void(std::stop_token)> cleanup;
};

}  // namespace qbh::wireguard_tunnel
