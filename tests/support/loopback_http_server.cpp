/*
 * Serves HTTP on a thread of its own, with the port bound before that thread starts, so url() is
 * usable as soon as start() returns. The destructor raises the stop flag under the mutex and wakes
 * handlers held in pause() or wait_until_stopping(), then stops the accept loop and joins. In
 * another order a waiting handler could hold up the join.
 */
#include "support/loopback_http_server.hpp"

#include <httplib.h>

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace qbh::testing {

namespace {
using namespace std::chrono_literals;
// stop() does nothing before the accept loop runs, and the join would then hang.
constexpr auto kStartPatience = 5s;
constexpr auto kStartPoll = 5ms;
constexpr time_t kKeepAliveSeconds = 1;
}  // namespace

LoopbackHttpServer::LoopbackHttpServer() : server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_timeout(kKeepAliveSeconds);
  // Without it small writes wait for the peer's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
}

void LoopbackHttpServer::start(std::string_view what, std::string address) {
  address_ = std::move(address);
  port_ = server_->bind_to_any_port(address_);
  if (port_ <= 0) throw std::runtime_error(fmt::format("the {} could not bind a port on {}", what, address_));
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  // Without a successful start() there is no thread, so nothing is left to stop or join.
  if (!thread_.joinable()) return;
  const auto deadline = std::chrono::steady_clock::now() + kStartPatience;
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kStartPoll);
  server_->stop();
  thread_.join();
}

std::string LoopbackHttpServer::url(std::string_view path) const {
  return fmt::format("http://{}:{}{}", address_, port_, path);
}

bool LoopbackHttpServer::pause(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value: a full sleep gives true, and a stop, even one raised
  // before the call, gives false at once.
  return !stopping_changed_.wait_for(lock, limit, [this] { return stopping_; });
}

void LoopbackHttpServer::wait_until_stopping() {
  std::unique_lock lock(mutex_);
  stopping_changed_.wait(lock, [this] { return stopping_; });
}

}  // namespace qbh::testing
