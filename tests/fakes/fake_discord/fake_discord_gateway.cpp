/*
 * Runs the gateway's listener on one network thread and carries the test's actions over to it.
 * Test threads don't touch a connection directly: they post an action, which meets whichever
 * connection is live when it runs. Events are numbered and logged in the session under
 * impl_->mutex before they are posted, so one that finds no connection is still there for a
 * resume.
 */
#include "fakes/fake_discord/fake_gateway_server.hpp"
#include "support/test_ca.hpp"

#include <future>
#include <stdexcept>

namespace qbh::testing {

using namespace qbh::net;

std::string frame_text(int op, const Json& d) { return Json{{"op", op}, {"d", d}}.dump(); }

FakeGatewayServer::FakeGatewayServer(FakeDiscord::Impl& impl) : impl_(impl), acceptor_(io_) {
  if (impl_.gateway_options.tls) {
    if (impl_.gateway_options.ca == nullptr) throw std::runtime_error("a wss fake needs a test CA");
    tls_.emplace(asio::ssl::context::tls_server);
    tls_->use_certificate_chain_file(impl_.gateway_options.ca->certificate_file().string());
    tls_->use_private_key_file(impl_.gateway_options.ca->key_file().string(), asio::ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  // Port 0 lets the system choose a free port, which is known only after the bind.
  port_ = acceptor_.local_endpoint().port();
  // Queued before the thread starts, since io_.run() returns at once when it has no work.
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

FakeGatewayServer::~FakeGatewayServer() {
  asio::post(io_, [this] {
    error_code ignored;
    acceptor_.close(ignored);
    if (auto live = live_.lock()) live->drop();
    for (auto& held : held_) held->drop();
    held_.clear();
  });
  io_.stop();
  thread_.join();
}

// The live connection is looked up when the action runs, not when it is posted; without one the
// action is dropped silently.
void FakeGatewayServer::post(std::function<void(GatewayConnectionBase&)> action) {
  asio::post(io_, [this, action = std::move(action)] {
    if (auto live = live_.lock()) action(*live);
  });
}

// One thread runs the handlers in posting order, so once this marker runs, earlier posts are done.
// Calling it on that thread would block forever.
void FakeGatewayServer::wait_for_posted() {
  std::promise<void> reached;
  auto done = reached.get_future();
  asio::post(io_, [&reached] { reached.set_value(); });
  done.wait();
}

void FakeGatewayServer::accept() {
  acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
    // An error, such as a closed acceptor, ends the accept loop.
    if (ec) return;
    const std::shared_ptr<GatewayConnectionBase> connection =
        make_gateway_connection(*this, std::move(socket), tls_ ? &*tls_ : nullptr);
    connection->start();
    accept();
  });
}

void FakeDiscord::Impl::start_gateway() { gateway = std::make_shared<FakeGatewayServer>(*this); }

void FakeDiscord::Impl::stop_gateway() { gateway.reset(); }

// Stops the gateway while the members it refers to still exist.
FakeDiscord::Impl::~Impl() { stop_gateway(); }

// The caller holds the mutex. From sequence 4 the event becomes 5, and its exact text is logged
// under 5.
std::string FakeDiscord::Impl::session_dispatch(Session& session, const std::string& event, const Json& data) {
  const std::int64_t sequence = ++session.sequence;
  std::string text = Json{{"op", 0}, {"t", event}, {"s", sequence}, {"d", data}}.dump();
  session.log.emplace_back(sequence, text);
  return text;
}

int FakeDiscord::Impl::gateway_port() const { return gateway->port(); }

void FakeDiscord::Impl::send_live(const std::string& frame) {
  // Sequence 0 goes with frames outside the session's log.
  gateway->post([frame](GatewayConnectionBase& connection) { connection.send(frame, 0); });
}

void FakeDiscord::dispatch(const std::string& event, Json data) {
  std::string text;
  std::int64_t sequence = 0;
  {
    const std::lock_guard lock(impl_->mutex);
    const auto session = impl_->sessions.find(impl_->current_session);
    if (session == impl_->sessions.end()) {
      // Before any session exists there is no sequence to number the event with, so it waits here.
      impl_->pending_dispatches.emplace_back(event, std::move(data));
      return;
    }
    text = impl_->session_dispatch(session->second, event, data);
    sequence = session->second.sequence;
  }
  impl_->gateway->post([text, sequence](GatewayConnectionBase& connection) { connection.send(text, sequence); });
}

void FakeDiscord::send_reconnect() { impl_->send_live(frame_text(7, nullptr)); }

void FakeDiscord::send_invalid_session(bool resumable) { impl_->send_live(frame_text(9, resumable)); }

void FakeDiscord::close_connection(std::uint16_t code) {
  impl_->gateway->post([code](GatewayConnectionBase& connection) { connection.close(code); });
}

void FakeDiscord::drop_connection() {
  impl_->gateway->post([](GatewayConnectionBase& connection) { connection.drop(); });
}

void FakeDiscord::stop_reading() {
  impl_->gateway->post([](GatewayConnectionBase& connection) { connection.stop_reading(); });
  // A close the test sends next must find the connection no longer reading.
  impl_->gateway->wait_for_posted();
}

}  // namespace qbh::testing
