#include "framework_server/http_server.hpp"

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "framework_server/errors.hpp"
#include "framework_server/middleware.hpp"
#include "framework_server/request_body.hpp"
#include "framework_server/routes.hpp"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace qbh::framework_server {

namespace {

using log::targets::kFrameworkServer;

constexpr const char* kAnyPath = ".*";
constexpr const char* kServeFailed = "the listener stopped accepting connections";
constexpr const char* kUnknownBindError = "the address could not be bound";
constexpr auto kStartPoll = std::chrono::milliseconds(2);

// Connections run as tasks of the application's runtime; shutting down waits for all of them.
class RuntimeTaskQueue : public httplib::TaskQueue {
 public:
  explicit RuntimeTaskQueue(tasks::TaskRuntime& runtime) : runtime_(runtime) {}

  void enqueue(std::function<void()> fn) override {
    const std::lock_guard lock(mutex_);
    std::erase_if(tasks_, [](const tasks::TaskHandle& task) { return task.is_finished(); });
    tasks_.push_back(runtime_.spawn([fn = std::move(fn)](const std::stop_token&) { fn(); }));
  }

  void shutdown() override {
    std::vector<tasks::TaskHandle> running;
    {
      const std::lock_guard lock(mutex_);
      running.swap(tasks_);
    }
    for (const auto& task : running) task.wait();
  }

 private:
  tasks::TaskRuntime& runtime_;
  std::mutex mutex_;
  std::vector<tasks::TaskHandle> tasks_;
};

std::optional<std::string_view> header(const httplib::Request& request, const char* name) {
  const auto found = request.headers.find(name);
  if (found == request.headers.end()) return std::nullopt;
  return std::string_view(found->second);
}

void write(const Reply& reply, httplib::Response& response) {
  response.status = reply.status;
  if (!reply.allow.empty()) response.set_header("Allow", reply.allow);
  if (!reply.content_type.empty()) response.set_content(reply.body, reply.content_type.c_str());
}

}  // namespace

FrameworkHttpServer::FrameworkHttpServer(Router router, FrameworkApiState state, tasks::TaskRuntime& runtime,
                                         ServerSettings settings)
    : server_(std::make_unique<httplib::Server>()),
      router_(std::move(router)),
      state_(std::move(state)),
      settings_(settings) {
  httplib::Server& server = *server_;
  server.new_task_queue = [&runtime] { return new RuntimeTaskQueue(runtime); };
  // Only SO_REUSEADDR: with the library's default SO_REUSEPORT another program could bind the same
  // port beside us and take part of the requests, keys included.
  server.set_socket_options([](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(settings_.keep_alive_timeout.count());
  server.set_keep_alive_max_count(settings_.keep_alive_max_requests);
  server.set_read_timeout(settings_.read_timeout.count());
  server.set_write_timeout(settings_.write_timeout.count());
  server.set_payload_max_length(kMaxBodyBytes);

  // The key check runs before the body is read and before routing.
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    auto refused = require_framework_api_key(state_, path_of(request.target), header(request, "Authorization"));
    if (!refused) return httplib::Server::HandlerResponse::Unhandled;
    write(*refused, response);
    return httplib::Server::HandlerResponse::Handled;
  });
  // The library refuses an over-long body itself, with an empty body; it gets its text here.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (response.status != http_status::payload_too_large || !response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        write(plain_text_reply(http_status::payload_too_large, kBodyTooLarge), response);
        return httplib::Server::HandlerResponse::Handled;
      }));

  const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    const IncomingRequest incoming{request.method, request.target, header(request, "Content-Type"), request.body};
    write(router_.dispatch(state_, incoming), response);
  };
  server.Get(kAnyPath, handle);
  server.Post(kAnyPath, handle);
  server.Put(kAnyPath, handle);
  server.Patch(kAnyPath, handle);
  server.Delete(kAnyPath, handle);
  server.Options(kAnyPath, handle);
}

FrameworkHttpServer::~FrameworkHttpServer() = default;

Result<void> FrameworkHttpServer::bind(std::uint16_t port) {
  errno = 0;
  if (port == 0) {
    const int chosen = server_->bind_to_any_port(kListenAddress);
    if (chosen > 0) {
      port_ = static_cast<std::uint16_t>(chosen);
      return success();
    }
  } else if (server_->bind_to_port(kListenAddress, port)) {
    port_ = port;
    return success();
  }
  return make_error(errno != 0 ? os_error_text(errno) : std::string(kUnknownBindError));
}

bool FrameworkHttpServer::serve(const std::stop_token& stop) {
  // The library ignores a stop before its accept loop runs. A stop asked from another thread closes
  // the listener before request_stop() returns, once the loop runs; a stop asked before this call
  // (its callback then runs right here) is carried out by a closer thread once the loop runs.
  const auto self = std::this_thread::get_id();
  std::atomic<bool> finished{false};
  std::atomic<bool> stopped_early{false};
  const auto close_when_running = [this, &finished] {
    const auto deadline = std::chrono::steady_clock::now() + settings_.start_patience;
    while (!server_->is_running() && !finished && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kStartPoll);
    }
    server_->stop();
  };
  std::stop_callback on_stop(stop, [&] {
    if (std::this_thread::get_id() == self) {
      stopped_early = true;
      return;
    }
    close_when_running();
  });
  if (stopped_early) {
    std::thread closer(close_when_running);
    server_->listen_after_bind();
    finished = true;
    closer.join();
    return true;
  }
  const bool served = server_->listen_after_bind();
  finished = true;
  return served || stop.stop_requested();
}

bool FrameworkHttpServer::is_serving() const { return server_->is_running(); }

std::shared_ptr<FrameworkHttpServer> build_framework_router(framework_db::PoolHandle pool, std::string api_key,
                                                            tasks::TaskRuntime& runtime, ServerSettings settings) {
  FrameworkApiState state{std::move(api_key), std::move(pool)};
  return std::make_shared<FrameworkHttpServer>(framework_routes(), std::move(state), runtime, settings);
}

Result<tasks::TaskHandle> serve_framework_api(tasks::TaskRuntime& runtime, std::shared_ptr<FrameworkHttpServer> server,
                                              std::uint16_t port) {
  if (auto bound = server->bind(port); !bound) {
    log::error(kFrameworkServer, kBindFailed, port, bound.error());
    return make_error(kBindFailed, port, bound.error());
  }
  log::info(kFrameworkServer, kListening, server->port());
  auto task = runtime.spawn([server](const std::stop_token& stop) {
    if (!server->serve(stop)) log::error(kFrameworkServer, kServerError, kServeFailed);
  });
  const auto deadline = std::chrono::steady_clock::now() + server->start_patience();
  while (!server->is_serving() && !task.is_finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kStartPoll);
  }
  return task;
}

}  // namespace qbh::framework_server
