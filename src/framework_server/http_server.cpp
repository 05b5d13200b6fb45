/*
 * Connects the route table and the key check to the general HTTP server and runs it as a runtime
 * task. The service built here has two callbacks: one screens a request's head, the other
 * dispatches the complete request. Starting goes in a fixed order: bind, spawn the serving task,
 * then wait until it serves, ends or runs out of time.
 */
#include "framework_server/http_server.hpp"

#include "core/log.hpp"
#include "framework_server/errors.hpp"
#include "framework_server/middleware.hpp"
#include "framework_server/request_body.hpp"
#include "framework_server/routes.hpp"

#include <exception>
#include <thread>

namespace qbh::framework_server {

namespace {

using log::targets::kFrameworkServer;

constexpr const char* kServeFailed = "the listener stopped accepting connections";
constexpr const char* kHandlerFailed = "the request's handler failed: {}";
constexpr const char* kThreadName = "qbh-fwapi";
constexpr auto kStartPoll = std::chrono::milliseconds(2);

}  // namespace

http_server::Service framework_service(std::shared_ptr<const Router> router, std::shared_ptr<const FrameworkApiState> state) {
  http_server::Service service;
  service.max_body_bytes = kMaxBodyBytes;
  service.body_too_large = plain_text_reply(http_status::payload_too_large, kBodyTooLarge);
  service.thread_name = kThreadName;
  // The key check needs only the head: a request without the key is answered before its body is read.
  service.screen = [state](const http_server::Request& head) {
    return require_framework_api_key(*state, path_of(head.target), head.header("Authorization"));
  };
  service.handle = [router = std::move(router), state = std::move(state)](const http_server::Request& request) {
    const IncomingRequest incoming{request.method, request.target, request.header("Content-Type"), request.body};
    try {
      return router->dispatch(*state, incoming);
    } catch (const std::exception& failure) {
      return to_reply(framework_internal_error(fmt::format(kHandlerFailed, failure.what())));
    }
  };
  return service;
}

// The service is built from router_ and state_, not from the moved-from arguments, so both must
// stay declared before server_.
FrameworkHttpServer::FrameworkHttpServer(Router router, FrameworkApiState state, ServerSettings settings)
    : router_(std::make_shared<const Router>(std::move(router))),
      state_(std::make_shared<const FrameworkApiState>(std::move(state))),
      server_(framework_service(router_, state_), settings),
      start_patience_(settings.start_patience) {}

Result<void> FrameworkHttpServer::bind(std::uint16_t port) { return server_.bind(kListenAddress, port); }

bool FrameworkHttpServer::serve(const std::stop_token& stop) { return server_.serve(stop); }

std::shared_ptr<FrameworkHttpServer> build_framework_router(framework_db::PoolHandle pool, std::string api_key,
                                                            ServerSettings settings) {
  FrameworkApiState state{std::move(api_key), std::move(pool)};
  return std::make_shared<FrameworkHttpServer>(framework_routes(), std::move(state), settings);
}

Result<tasks::TaskHandle> serve_framework_api(tasks::TaskRuntime& runtime, std::shared_ptr<FrameworkHttpServer> server,
                                              std::uint16_t port) {
  // Binding happens before the spawn, so a port that is taken is reported to the caller rather
  // than found later inside the task.
  if (auto bound = server->bind(port); !bound) {
    log::error(kFrameworkServer, kBindFailed, port, bound.error());
    return make_error(kBindFailed, port, bound.error());
  }
  // Asks the server for its port because a `port` of 0 lets the kernel choose one.
  log::info(kFrameworkServer, kListening, server->port());
  // The task holds its own shared pointer, so the server lives until serving ends even if the
  // caller drops theirs.
  auto task = runtime.spawn([server](const std::stop_token& stop) {
    if (!server->serve(stop)) log::error(kFrameworkServer, kServerError, kServeFailed);
  });
  const auto deadline = std::chrono::steady_clock::now() + server->start_patience();
  // Stops waiting early if the task has already ended. Running past the deadline, 5000 ms by
  // default, is no error: the handle is returned all the same.
  while (!server->is_serving() && !task.is_finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kStartPoll);
  }
  return task;
}

}  // namespace qbh::framework_server
