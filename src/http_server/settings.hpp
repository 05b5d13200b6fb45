#pragma once
// The numbers every HTTP server of ours keeps, whatever it serves: limits that hold for every request
// and connection, and the waits and thread counts that tests and benchmarks may change.
#include <chrono>
#include <cstddef>

namespace qbh::http_server {

// Request line and header fields together; over it the request is refused with 431.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Header fields of one request (trailer fields count too); over it 431. Each field costs its entry on
// top of its bytes, so the count is held as well as the size.
inline constexpr std::size_t kMaxHeaderFields = 100;
// Connections open at once; a connection accepted beyond it is closed at once, so a flood of
// connections cannot take the process's descriptors.
inline constexpr std::size_t kMaxOpenConnections = 1024;

struct ServerSettings {
  // Threads that accept, read, parse and write; never one per connection.
  std::size_t io_threads = 4;
  // Threads that run the handlers (database work), so a slow handler never holds up reading and
  // writing on other connections.
  std::size_t handler_threads = 4;
  std::size_t max_connections = kMaxOpenConnections;
  // A request's head must be read whole within this time of its first byte (of the accept for the
  // first request), however slowly it trickles in.
  std::chrono::milliseconds head_timeout{10'000};
  // The body, once the head is read.
  std::chrono::milliseconds body_timeout{10'000};
  // An idle kept-alive connection is closed after this long without the start of a request.
  std::chrono::milliseconds keep_alive_timeout{5'000};
  std::chrono::milliseconds write_timeout{10'000};
  // After a reply that closes the connection, what the client still sends is read and dropped for
  // at most this long, so the reply is not lost to a reset.
  std::chrono::milliseconds linger_timeout{2'000};
  // The pause before accepting again when the process is out of descriptors.
  std::chrono::milliseconds accept_pause{50};
};

}  // namespace qbh::http_server
