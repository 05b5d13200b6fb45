#pragma once
// The bridge listener: one per application run, bound on 127.0.0.1 at the first bot start that
// finds the port free and served until the application ends. Each start hands it the state of its
// run; requests are answered with the last state handed over, so a restarted bot's settings, pool
// and Discord client are the ones in use.
#include "core/result.hpp"
#include "core/shared_cell.hpp"
#include "core/task_runtime.hpp"
#include "discord_bot/bridge/bridge_settings.hpp"
#include "discord_bot/bridge/local_server_state.hpp"
#include "http_server/server.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace qbh::discord_bot {

inline constexpr const char* kListenAddress = "127.0.0.1";
inline constexpr const char* kBridgeBindFailed = "Failed to bind local server on port {}: {}";
inline constexpr const char* kBridgeListening = "Local whitelist server listening on 127.0.0.1:{}";
inline constexpr const char* kBridgeServerError = "Local server error: {}";

class BridgeListener {
 public:
  explicit BridgeListener(const BridgeSettings& settings);
  BridgeListener(const BridgeListener&) = delete;
  BridgeListener& operator=(const BridgeListener&) = delete;

  void serve_state(std::shared_ptr<const LocalServerState> state) { current_->write(std::move(state)); }
  std::shared_ptr<const LocalServerState> state() const { return current_->read(); }

  // The system's text on failure.
  Result<void> bind(std::uint16_t port);
  std::uint16_t port() const { return port_->load(); }
  bool serve(const std::stop_token& stop) { return server_.serve(stop); }
  bool is_serving() const { return server_.is_serving(); }

 private:
  // Shared with the server's callbacks.
  std::shared_ptr<SharedCell<std::shared_ptr<const LocalServerState>>> current_;
  std::shared_ptr<std::atomic<std::uint16_t>> port_;
  http_server::Server server_;
};

// A bound listener and the task that serves it.
struct BridgeServer {
  std::shared_ptr<BridgeListener> listener;
  tasks::TaskHandle task;
};

// Binds a listener to `port` and serves it from a task of the runtime until the task is stopped or
// serving fails (logged). A failed bind is logged and answered as "Failed to bind local server on
// port {}: {}".
Result<BridgeServer> serve_local_bridge(tasks::TaskRuntime& runtime, std::shared_ptr<const LocalServerState> state,
                                        const BridgeSettings& settings, std::uint16_t port);

}  // namespace qbh::discord_bot
