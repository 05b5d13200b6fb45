#pragma once
// The bridge's HTTP service: who may ask (a screen on every request's head), the five routes, and
// how their bodies and answers look on the wire. Only the game server on this machine is meant to
// call; the listener is on 127.0.0.1, and the screen refuses what a web page could send from a
// browser on this machine (a foreign Host after DNS rebinding, any Origin or Sec-Fetch-Site).
#include "discord_bot/bridge/local_server_state.hpp"
#include "http_server/server.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qbh::discord_bot {

inline constexpr const char* kForeignRequest = "Forbidden";
inline constexpr const char* kInvalidJobId = "Invalid URL: Cannot parse `{}` to a `i32`";

// The state of the last bot start, or none before the first.
using CurrentBridgeState = std::function<std::shared_ptr<const LocalServerState>()>;

// None when the head may go on; else the 403. `port` is the port the listener is bound to.
std::optional<http_server::Reply> screen_bridge_request(const http_server::Request& head, std::uint16_t port);

// `port` is read at each request (the listener learns it once bound).
http_server::Service bridge_service(CurrentBridgeState current, std::shared_ptr<const std::atomic<std::uint16_t>> port);

}  // namespace qbh::discord_bot
