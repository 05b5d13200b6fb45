#pragma once
// The framework API on cpp-httplib: the key check before routing, every method handed to our own
// router, the body limit, and each connection served by a task of the async runtime.
#include "core/result.hpp"
#include "core/task_runtime.hpp"
#include "framework_db/database.hpp"
#include "framework_server/api_types.hpp"
#include "framework_server/router.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

namespace httplib {
class Server;
}

namespace qbh::framework_server {

inline constexpr const char* kListenAddress = "127.0.0.1";
inline constexpr const char* kBindFailed = "Failed to bind framework server on port {}: {}";
inline constexpr const char* kListening = "Framework config server listening on 127.0.0.1:{}";

// The HTTP server's numbers; tests shorten the waits.
struct ServerSettings {
  // An idle kept-alive connection is closed after this long (and at the latest this long after a stop).
  std::chrono::seconds keep_alive_timeout{5};
  // Requests one connection may carry; the framework resource keeps its connection for many.
  std::size_t keep_alive_max_requests = 1'000'000;
  std::chrono::seconds read_timeout{5};
  std::chrono::seconds write_timeout{5};
  // How long a stop waits for the listener to be running before it closes it.
  std::chrono::milliseconds start_patience{5000};
};

class FrameworkHttpServer {
 public:
  FrameworkHttpServer(Router router, FrameworkApiState state, tasks::TaskRuntime& runtime, ServerSettings settings = {});
  ~FrameworkHttpServer();
  FrameworkHttpServer(const FrameworkHttpServer&) = delete;
  FrameworkHttpServer& operator=(const FrameworkHttpServer&) = delete;

  // Binds 127.0.0.1:`port` (0: a port the kernel chooses); the error is the system's text.
  Result<void> bind(std::uint16_t port);
  std::uint16_t port() const { return port_; }
  // Serves until `stop` is requested; false when serving ended with an error. Once it serves, a stop
  // requested from another thread closes the listener before request_stop() returns.
  bool serve(const std::stop_token& stop);
  bool is_serving() const;
  std::chrono::milliseconds start_patience() const { return settings_.start_patience; }

 private:
  std::unique_ptr<httplib::Server> server_;
  Router router_;
  FrameworkApiState state_;
  ServerSettings settings_;
  std::uint16_t port_ = 0;
};

// The state from copies of the pool handle and the key, the route table, and the HTTP server around them.
std::shared_ptr<FrameworkHttpServer> build_framework_router(framework_db::PoolHandle pool, std::string api_key,
                                                            tasks::TaskRuntime& runtime, ServerSettings settings = {});

// Binds the server to `port`, logs that it listens and serves it from a task of the runtime, and
// answers once that task serves (so stopping it later closes the listener at once); the task ends
// when stopped or when serving fails ("Framework server error: {}" logged). A failed bind is logged
// and answered as "Failed to bind framework server on port {}: {}" and starts nothing.
Result<tasks::TaskHandle> serve_framework_api(tasks::TaskRuntime& runtime, std::shared_ptr<FrameworkHttpServer> server,
                                              std::uint16_t port);

}  // namespace qbh::framework_server
