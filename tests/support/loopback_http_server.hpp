#pragma once
// The life cycle every loopback fake shares: an HTTP server on a free 127.0.0.1 port, served on a
// thread of its own, and pauses that end early when the server stops. A fake keeps one as its LAST
// member, so it stops before anything its handlers use goes away.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
}

namespace qbh::testing {

class LoopbackHttpServer {
 public:
  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Handlers are registered here before start().
  httplib::Server& routes() { return *server_; }
  // Binds a free port of `address` and starts serving; throws naming `what` when no port can be
  // bound. Another address than loopback is for tests inside a network namespace of their own.
  void start(std::string_view what, std::string address = kLoopbackAddress);

  int port() const { return port_; }
  // "http://<address>:<port>" followed by the path.
  std::string url(std::string_view path = {}) const;

  static constexpr const char* kLoopbackAddress = "127.0.0.1";

  // Sleeps up to `limit`; false when the server is stopping.
  bool pause(std::chrono::milliseconds limit);
  // Waits until the server stops.
  void wait_until_stopping();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string address_ = kLoopbackAddress;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
};

}  // namespace qbh::testing
