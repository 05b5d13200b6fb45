/*
 * Binds the bridge's HTTP server, runs it on a runtime task and returns once it serves or the wait
 * is over. The server reads the state and the port through shared cells, so both can be set after
 * the server is built.
 */
#include "discord_bot/bridge/serve_local_bridge.hpp"

#include "core/log.hpp"
#include "discord_bot/bridge/bridge_service.hpp"

#include <thread>

namespace qbh::discord_bot {

namespace {

using log::targets::kLocalServer;

constexpr const char* kServeFailed = "the listener stopped accepting connections";
constexpr auto kStartPoll = std::chrono::milliseconds(2);

}  // namespace

// The server's callbacks hold their own shares of the two cells, not a pointer to the listener.
// The cells must be declared before the server, because its construction uses them.
BridgeListener::BridgeListener(const BridgeSettings& settings)
    : current_(std::make_shared<SharedCell<std::shared_ptr<const LocalServerState>>>()),
      port_(std::make_shared<std::atomic<std::uint16_t>>(0)),
      server_(bridge_service([current = current_] { return current->read(); }, port_), settings.server) {}

Result<void> BridgeListener::bind(std::uint16_t port) {
  auto bound = server_.bind(kListenAddress, port);
  // Stores the port really bound, which differs from the argument when that is 0.
  if (bound) port_->store(server_.port());
  return bound;
}

Result<BridgeServer> serve_local_bridge(tasks::TaskRuntime& runtime, std::shared_ptr<const LocalServerState> state,
                                        const BridgeSettings& settings, std::uint16_t port) {
  auto listener = std::make_shared<BridgeListener>(settings);
  // Set before the bind, so no request can arrive while there is no state.
  listener->serve_state(std::move(state));
  if (auto bound = listener->bind(port); !bound) {
    log::error(kLocalServer, kBridgeBindFailed, port, bound.error());
    return make_error(kBridgeBindFailed, port, bound.error());
  }
  log::info(kLocalServer, kBridgeListening, listener->port());
  // The task owns a share of the listener, which keeps it alive for as long as it is served.
  auto task = runtime.spawn([listener](const std::stop_token& stop) {
    if (!listener->serve(stop)) log::error(kLocalServer, kBridgeServerError, kServeFailed);
  });
  const auto deadline = std::chrono::steady_clock::now() + settings.start_patience;
  // Running out of patience is not an error: the listener is bound and is returned with its task
  // either way.
  while (!listener->is_serving() && !task.is_finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kStartPoll);
  }
  return BridgeServer{std::move(listener), std::move(task)};
}

}  // namespace qbh::discord_bot
