#pragma once
// The framework API on our HTTP server: the key check on every request's head before its body is
// read and before routing, the body limit, and the route table run on the handler threads.
#include "core/result.hpp"
#include "core/task_runtime.hpp"
#include "framework_db/database.hpp"
#include "framework_server/api_types.hpp"
#include "framework_server/router.hpp"
#include "http_server/server.hpp"
#include "http_server/settings.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

namespace qbh::framework_server {

inline constexpr const char* kListenAddress = "127.0.0.1";
inline constexpr const char* kBindFailed = "Failed to bind framework server on port {}: {}";
inline constexpr const char* kListening = "Framework config server listening on 127.0.0.1:{}";

// The HTTP server's numbers; tests shorten the waits.
struct ServerSettings : http_server::ServerSettings {
  // How long a start waits for the listener to be served.
  std::chrono::milliseconds start_patience{5000};
};

class FrameworkHttpServer {
 public:
  FrameworkHttpServer(Router router, FrameworkApiState state, ServerSettings settings = {});
  FrameworkHttpServer(const FrameworkHttpServer&) = delete;
  FrameworkHttpServer& operator=(const FrameworkHttpServer&) = delete;

  // Binds 127.0.0.1:`port` (0: a port the kernel chooses); the error is the system's text.
  Result<void> bind(std::uint16_t port);
  std::uint16_t port() const { return server_.port(); }
  // Serves until `stop` is requested; false when serving ended with an error. Once it serves, a stop
  // requested from another thread closes the listener before request_stop() returns.
  bool serve(const std::stop_token& stop);
  bool is_serving() const { return server_.is_serving(); }
  std::size_t open_connections() const { return server_.open_connections(); }
  std::chrono::milliseconds start_patience() const { return start_patience_; }

 private:
  // Shared with the server's callbacks, so neither outlives the other's view of it.
  std::shared_ptr<const Router> router_;
  std::shared_ptr<const FrameworkApiState> state_;
  http_server::Server server_;
  std::chrono::milliseconds start_patience_;
};

// What the HTTP server runs for a request it read: the key check on the head, then the route table.
http_server::Service framework_service(std::shared_ptr<const Router> router, std::shared_ptr<const FrameworkApiState> state);

// The state from copies of the pool handle and the key, the route table, and the HTTP server around them.
std::shared_ptr<FrameworkHttpServer> build_framework_router(framework_db::PoolHandle pool, std::string api_key,
                                                            ServerSettings settings = {});

// Binds the server to `port`, logs that it listens and serves it from a task of the runtime, and
// answers once that task serves (so stopping it later closes the listener at once); the task ends
// when stopped or when serving fails ("Framework server error: {}" logged). A failed bind is logged
// and answered as "Failed to bind framework server on port {}: {}" and starts nothing.
Result<tasks::TaskHandle> serve_framework_api(tasks::TaskRuntime& runtime, std::shared_ptr<FrameworkHttpServer> server,
                                              std::uint16_t port);

}  // namespace qbh::framework_server
