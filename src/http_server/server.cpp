/*
 * Runs a listener and its connections on a set of io_contexts, one thread each, while a separate
 * pool runs the handlers. The acceptor and its pause timer belong to the first context, and
 * accepted sockets are dealt out to the contexts in turn. bind() must succeed before serve(),
 * which blocks its caller until a stop is requested and then takes things down in order: listener,
 * connections, I/O threads, handler pool.
 */
#include "http_server/server.hpp"

#include "core/os_error.hpp"
#include "http_server/connection.hpp"

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>

namespace qbh::http_server {

namespace {

constexpr const char* kIoThreadSuffix = "-io";
constexpr const char* kHandlerThreadSuffix = "-work";

// Only a system error's value is an errno; a number from another category would be given the wrong
// text.
std::string error_text(const error_code& error) {
  if (error.category() == boost::system::system_category()) return os_error_text(error.value());
  return error.message();
}

// Out of descriptors or memory: accepting again at once would only spin.
bool is_resource_shortage(const error_code& error) {
  // ENFILE is the system-wide limit on open files; no_descriptors covers only the limit of this
  // process.
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space || error == asio::error::no_memory ||
         error.value() == ENFILE;
}

}  // namespace

struct Server::Impl {
  Impl(Service service, ServerSettings settings) : core(std::move(service), settings) {
    const std::size_t count = std::max<std::size_t>(1, settings.io_threads);
    // The hint 1 promises asio a single thread per context. serve() keeps to that: it polls the
    // contexts itself only after their threads are joined.
    for (std::size_t i = 0; i < count; ++i) ios.push_back(std::make_unique<asio::io_context>(1));
    acceptor.emplace(*ios.front());
    pause.emplace(*ios.front());
  }

  void accept() {
    // The new socket belongs to `target`, but the completion runs on the first context's thread.
    // accept() is called on that thread only, so next_io needs no lock.
    asio::io_context& target = *ios[next_io++ % ios.size()];
    acceptor->async_accept(target, [this, &target](const error_code& error, tcp::socket socket) {
      accepted(error, target, std::move(socket));
    });
  }

  void accepted(const error_code& error, asio::io_context& target, tcp::socket socket) {
    // Closing the listener ends the pending accept with an error. Without this check accept()
    // would be called on the closed acceptor, fail, and be called again without end.
    if (!acceptor->is_open()) return;
    if (error) {
      if (!is_resource_shortage(error)) {
        accept();
        return;
      }
      pause->expires_after(core.settings.accept_pause);
      // close_listener() cancels this wait, which then completes with an error and starts no
      // accept.
      pause->async_wait([this](const error_code& waited) {
        if (!waited) accept();
      });
      return;
    }
    accept();
    if (core.open.load() >= core.settings.max_connections) return;  // `socket` closes as it goes
    ++core.open;
    auto connection = std::make_shared<detail::Connection>(target, std::move(socket), core);
    // start() runs on the connection's own context, and the captured pointer keeps the connection
    // alive until then.
    asio::post(target, [connection] { connection->start(); });
  }

  // Runs `job` on the thread of `io` and waits for it.
  static void run_on(asio::io_context& io, const std::function<void()>& job) {
    // The posted lambda refers to this frame, which the wait below keeps in place. `io` must be
    // running and the caller must not be on its thread, or the wait never ends.
    std::promise<void> done;
    asio::post(io, [&] {
      job();
      done.set_value();
    });
    done.get_future().wait();
  }

  void close_listener() {
    run_on(*ios.front(), [this] {
      error_code ignored;
      acceptor->close(ignored);
      pause->cancel();
    });
  }

  void close_connections(asio::io_context& io) {
    // Pointers are gathered under the lock and closed after it is released, so close() runs
    // without live_mutex held.
    std::vector<std::shared_ptr<detail::Connection>> found;
    {
      const std::lock_guard lock(core.live_mutex);
      for (detail::Connection* connection : core.live) {
        if (&connection->io() != &io) continue;
        // A connection whose last owner is letting go of it is no longer closed here.
        if (auto alive = connection->weak_from_this().lock()) found.push_back(std::move(alive));
      }
    }
    for (const auto& connection : found) connection->close();
  }

  // Declared first, destroyed last: connections that the contexts still hold count themselves off here.
  detail::ServerCore core;
  // Never empty, so front() is valid. Held by pointer because an io_context cannot be moved.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  // Filled in the constructor's body, once the first context exists, and destroyed before the
  // contexts.
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> pause;
  std::size_t next_io = 0;
  std::uint16_t port = 0;
  std::atomic<bool> serving{false};
};

Server::Server(Service service, ServerSettings settings) : impl_(std::make_unique<Impl>(std::move(service), settings)) {}

Server::~Server() = default;

Result<void> Server::bind(std::string_view address, std::uint16_t port) {
  tcp::acceptor& acceptor = *impl_->acceptor;
  error_code error;
  const auto ip = asio::ip::make_address(std::string(address), error);
  if (error) return make_error(error.message());
  const tcp::endpoint endpoint(ip, port);
  // Only SO_REUSEADDR: with SO_REUSEPORT another program could bind the same port beside us and
  // take part of the requests, keys included.
  acceptor.open(endpoint.protocol(), error);
  // A program started by this process must not inherit the listening socket, or it would keep the
  // port taken.
  if (!error) ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    error_code ignored;
    // Leaves the acceptor not open after a failed step, so serve() returns false and bind() can be
    // tried again.
    acceptor.close(ignored);
    return make_error(error_text(error));
  }
  // Read back from the socket because with port 0 the kernel has chosen the number.
  impl_->port = acceptor.local_endpoint(error).port();
  return success();
}

std::uint16_t Server::port() const { return impl_->port; }

bool Server::is_serving() const { return impl_->serving; }

std::size_t Server::open_connections() const { return impl_->core.open; }

bool Server::serve(const std::stop_token& stop) {
  Impl& impl = *impl_;
  if (!impl.acceptor->is_open()) return false;
  const std::string& name = impl.core.service.thread_name;

  // Set up before the first accept is posted, so core.handlers is in place before a connection
  // starts.
  auto handlers = std::make_unique<HandlerPool>(std::max<std::size_t>(1, impl.core.settings.handler_threads),
                                                name + kHandlerThreadSuffix);
  impl.core.handlers = handlers.get();
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  std::vector<std::thread> io_threads;
  for (auto& io : impl.ios) {
    // Without the guard run() would return at once on a context that has no connection yet.
    keep_running.push_back(asio::make_work_guard(*io));
    io_threads.emplace_back([&io, thread_name = name + kIoThreadSuffix] {
      ::pthread_setname_np(::pthread_self(), thread_name.c_str());
      io->run();
    });
  }
  asio::post(*impl.ios.front(), [&impl] { impl.accept(); });
  impl.serving = true;

  {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    // If the stop was requested already, the callback runs right here on this thread. It needs the
    // I/O threads running, and `mutex` not yet locked by this thread, so the lock is taken only
    // afterwards.
    const std::stop_callback on_stop(stop, [&] {
      impl.close_listener();
      {
        const std::lock_guard lock(mutex);
        stopped = true;
      }
      wake.notify_all();
    });
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return stopped; });
  }

  impl.serving = false;
  // Must come before stop(): run_on() would wait forever on a stopped context. The listener is
  // closed by now, so each start() it posted is queued ahead of this job.
  for (auto& io : impl.ios) Impl::run_on(*io, [&impl, &io] { impl.close_connections(*io); });
  for (auto& io : impl.ios) io->stop();
  for (auto& thread : io_threads) thread.join();
  keep_running.clear();
  // The handlers still running finish; what they post lands in the stopped contexts.
  impl.core.handlers = nullptr;
  handlers.reset();
  // The closed connections' aborted operations release them now rather than with the server.
  for (auto& io : impl.ios) {
    // A stopped context runs nothing until it is restarted; poll() would return at once.
    io->restart();
    io->poll();
  }
  return true;
}

}  // namespace qbh::http_server
