#pragma once
// One gateway connection and what it shares with the run that opens it (gateway_client.cpp): the
// session to resume, the presence to identify with, the dispatch handler. The connection speaks
// the protocol (Hello, heartbeats, Identify or Resume, dispatches, the send budget, closing) and
// reports how it ended; the run decides what comes next.
#include "core/asio.hpp"
#include "discord/endpoint.hpp"
#include "discord/gateway_frame.hpp"
#include "discord/gateway_options.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qbh::discord::gateway {

enum class EndKind { resume, new_session, fatal, stopped };

struct ConnectionEnd {
  EndKind kind = EndKind::resume;
  std::string text;
  // The gateway sent a frame over the size limit; it was refused with 1009.
  bool frame_too_big = false;
};

struct Session {
  std::optional<std::string> id;
  std::optional<std::string> resume_url;
  std::optional<std::int64_t> sequence;
  bool resumable() const { return id.has_value(); }
  void clear() { *this = Session{}; }
};

// What one connection shares with the run: the session, the presence, the handler.
struct Shared {
  GatewayOptions options;
  DispatchHandler on_dispatch;
  Session session;  // touched only on the io thread, which is the run's thread
  std::mutex presence_mutex;
  std::optional<Presence> presence;
  bool reached_ready = false;  // READY or RESUMED seen on the current connection
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void start() = 0;
  // Queues a frame; on the io thread only.
  virtual void send(std::string frame) = 0;
  // Closes with 1000; on the io thread only.
  virtual void stop() = 0;
  // Closes the socket now; on the io thread only.
  virtual void abort() = 0;
  const std::optional<ConnectionEnd>& end() const { return end_; }

 protected:
  std::optional<ConnectionEnd> end_;
};

// A connection to `endpoint` over TLS (`tls`, with the host name checked) or, for a ws:// address,
// plain TCP; it runs on `io` and starts with start().
std::shared_ptr<Connection> open_connection(net::asio::io_context& io, net::asio::ssl::context& tls, Shared& shared,
                                            const Endpoint& endpoint);

}  // namespace qbh::discord::gateway
