#pragma once
// One accepted connection of a server: its bytes, its requests one after the other, its deadlines.
// All of it runs on the I/O thread of the connection's io_context; only the handler runs elsewhere.
#include "http_server/asio.hpp"
#include "http_server/handler_pool.hpp"
#include "http_server/request_reader.hpp"
#include "http_server/server.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace qbh::http_server::detail {

class Connection;

// What the connections of one server share.
struct ServerCore {
  ServerCore(Service served, ServerSettings chosen);

  const Service service;
  const ServerSettings settings;
  const ReaderLimits limits;
  std::atomic<std::size_t> open{0};
  // Set while the server serves.
  HandlerPool* handlers = nullptr;
  // Every connection alive, so a stop can close them all.
  std::mutex live_mutex;
  std::unordered_set<Connection*> live;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `core.open` already counts it; the destructor gives the place back.
  Connection(asio::io_context& io, tcp::socket socket, ServerCore& core);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();
  // Ends the connection at once; what is pending is dropped.
  void close();
  asio::io_context& io() { return io_; }

 private:
  enum class Phase {
    idle,       // between requests, waiting for the next one
    head,       // a request's head is coming
    body,       // its body is coming
    handling,   // its handler runs
    writing,    // a reply (or "100 Continue") is going out
    lingering,  // after a reply that ends the connection: what still comes is dropped
    closed,
  };

  void read();
  void wait_readable();
  // Bytes that came in; false once they are enough for now (a request to answer).
  bool take(std::string_view bytes);
  // Feeds the reader from `input` and acts on what it read; answers how many bytes it used.
  std::size_t advance(std::string_view input);
  // Runs once a request's head is read; false when the request is answered from it.
  bool check_head();
  void dispatch();
  void refuse();

  // A reply on its way out.
  struct Outgoing {
    Reply reply;
    std::string head;
    bool close_after = false;
    std::array<asio::const_buffer, 2> buffers(bool head_only) const;
  };
  Outgoing prepare(Reply reply, bool close_after) const;
  void send_from_handler(Reply reply);
  void handed_back(Outgoing outgoing, std::size_t done, bool failed);
  void respond(Reply reply, bool close_after);
  // Writes what is left of `outgoing_` after its first `done` bytes.
  void write_from(std::size_t done);
  void written(const error_code& error);
  void close_socket();
  void send_continue();
  void next_request();
  void resume();
  void linger();
  bool wants_bytes() const { return phase_ == Phase::idle || phase_ == Phase::head || phase_ == Phase::body; }
  void arm(std::chrono::milliseconds limit);
  void disarm();

  asio::io_context& io_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  ServerCore& core_;
  RequestReader reader_;
  std::string pending_;  // bytes read and not used yet: a partial head, or the next pipelined request
  Phase phase_ = Phase::head;
  std::uint64_t deadline_generation_ = 0;
  bool head_checked_ = false;
  std::optional<Reply> screened_;
  // Of the request being answered.
  bool head_only_ = false;
  bool keep_alive_ = true;
  bool http10_ = false;
  bool close_after_ = false;
  bool continuing_ = false;
  Outgoing outgoing_;
};

}  // namespace qbh::http_server::detail
