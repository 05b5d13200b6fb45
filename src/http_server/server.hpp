#pragma once
// An HTTP/1.1 server for our local APIs, event-driven on Asio with Beast's parser: an acceptor with a
// backlog of SOMAXCONN, a few I/O threads that serve every connection (deadlines for the head, the
// body, the idle time and the write; never a thread per connection), the requests of a connection
// answered one after the other in the order they came (pipelined ones included), each reply written
// at once, head and body together, and the handlers run on threads of their own.
#include "core/result.hpp"
#include "http_server/reply.hpp"
#include "http_server/request.hpp"
#include "http_server/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace qbh::http_server {

// What a server serves.
struct Service {
  // Bodies over it are refused with `body_too_large`, and the connection ends.
  std::size_t max_body_bytes = 0;
  Reply body_too_large;
  // On an I/O thread once a request's head is read, before its body: an answer here is the reply
  // (the body is read and dropped). For quick checks of the head only; it must never wait.
  std::function<std::optional<Reply>(const Request& head)> screen;
  // On a handler thread, with the whole request.
  std::function<Reply(const Request& request)> handle;
  // The threads' names start with it (a few letters).
  std::string thread_name = "http";
};

class Server {
 public:
  Server(Service service, ServerSettings settings = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on `address`:`port` (0: a port the kernel chooses); the error is the system's text.
  Result<void> bind(std::string_view address, std::uint16_t port);
  std::uint16_t port() const;

  // Serves until `stop` is requested, then closes every connection and ends its threads. A stop
  // requested from another thread closes the listener before request_stop() returns. False when
  // there was nothing bound to serve.
  bool serve(const std::stop_token& stop);
  bool is_serving() const;
  std::size_t open_connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qbh::http_server
