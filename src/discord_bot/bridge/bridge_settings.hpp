#pragma once
// The bridge server's numbers. Tests construct it with shorter waits and a port of their own.
#include "discord/limits.hpp"
#include "http_server/settings.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qbh::discord_bot {

using namespace std::chrono_literals;

// Request bodies are a few keys; anything larger is refused before it is parsed.
inline constexpr std::size_t kMaxBridgeBodyBytes = 64 * 1024;
// Deeper than any body of the bridge's contract can be.
inline constexpr std::size_t kMaxBridgeBodyNesting = 16;
// One Discord call of a route, its rate-limit waits and retries included: the game waits on a
// joining player's check, so a slow or silent Discord must not hold it for longer.
inline constexpr auto kBridgeDiscordCallBound = 5s;
// How long a role change the bridge made counts as its own when the gateway reports it back.
inline constexpr auto kOwnRoleChangeWindow = 30s;

inline discord::RestLimits bridge_rest_limits() {
  discord::RestLimits limits;
  limits.connect_timeout = 2s;
  limits.request_timeout = 4s;
  limits.max_wait = 3s;
  limits.call_deadline = kBridgeDiscordCallBound;
  limits.max_attempts = 3;
  limits.max_reply_bytes = 1U << 20U;
  return limits;
}

struct BridgeSettings {
  // None: QUILLBARROW_BRIDGE_PORT or 9870. 0: a port the kernel chooses.
  std::optional<std::uint16_t> port;
  discord::RestLimits discord = bridge_rest_limits();
  std::chrono::milliseconds own_change_window = kOwnRoleChangeWindow;
  http_server::ServerSettings server = {.io_threads = 2, .handler_threads = 4};
  // How long a start waits for the listener to be served.
  std::chrono::milliseconds start_patience = 5s;
};

}  // namespace qbh::discord_bot
