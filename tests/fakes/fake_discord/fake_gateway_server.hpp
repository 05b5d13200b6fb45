#pragma once
// The fake gateway's server: a loopback acceptor with an io thread of its own, and the one live
// connection a test acts on. Each connection (fake_gateway_connection.cpp) speaks the fake's side
// of the protocol over ws, or wss with the test CA's certificate.
#include "core/json.hpp"
#include "core/asio.hpp"
#include "fakes/fake_discord/fake_discord_impl.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qbh::testing {

class GatewayConnectionBase {
 public:
  virtual ~GatewayConnectionBase() = default;
  virtual void start() = 0;
  // `sequence` > 0: a dispatch, sent only once the connection carries the session and has not sent it.
  virtual void send(std::string frame, std::int64_t sequence) = 0;
  virtual void close(std::uint16_t code) = 0;
  virtual void drop() = 0;
  virtual void stop_reading() = 0;
};

class FakeGatewayServer {
 public:
  explicit FakeGatewayServer(FakeDiscord::Impl& impl);
  ~FakeGatewayServer();

  int port() const { return port_; }
  void post(std::function<void(GatewayConnectionBase&)> action);
  // Returns once everything posted before has run on the server's thread.
  void wait_for_posted();
  void set_live(const std::shared_ptr<GatewayConnectionBase>& connection) { live_ = connection; }
  // A connection that no longer reads has no pending operation to keep it alive.
  void hold(std::shared_ptr<GatewayConnectionBase> connection) { held_.push_back(std::move(connection)); }
  FakeDiscord::Impl& impl() { return impl_; }

 private:
  void accept();

  FakeDiscord::Impl& impl_;
  net::asio::io_context io_;
  net::tcp::acceptor acceptor_;
  std::optional<net::asio::ssl::context> tls_;
  std::weak_ptr<GatewayConnectionBase> live_;
  std::vector<std::shared_ptr<GatewayConnectionBase>> held_;
  int port_ = 0;
  std::thread thread_;
};

// A connection on an accepted socket, over TLS when `tls` is given; it starts with start().
std::shared_ptr<GatewayConnectionBase> make_gateway_connection(FakeGatewayServer& server, net::tcp::socket socket,
                                                               net::asio::ssl::context* tls);

// {"op": op, "d": d} as the gateway sends it.
std::string frame_text(int op, const Json& d);

}  // namespace qbh::testing
