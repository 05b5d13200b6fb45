/*
 * Runs a single gateway connection from name lookup to its end, as a chain of asynchronous steps:
 * resolve, connect, TLS where used, WebSocket upgrade, Hello, then a read loop beside heartbeats
 * and a queue that writes one frame at a time. Each step's handler starts the next or calls
 * finish, which records the one end that the owner reads afterwards. Session id, sequence and
 * resume address go into the shared state, from where a later connection can resume. Apart from
 * the presence, which has its own mutex, nothing here is locked, so calls must arrive on the
 * thread running the io_context.
 */
#include "discord/gateway_connection.hpp"

#include "core/log.hpp"
#include "core/random.hpp"
#include "discord/close_codes.hpp"
#include "discord/gateway_frame.hpp"
#include "discord/websocket/ops.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <chrono>
#include <deque>

namespace qbh::discord::gateway {

using namespace qbh::net;

namespace {

constexpr std::string_view kLogTarget = "quillbarrow_host_lib::discord::gateway";
// A Hello asking for beats further apart than this is not believed.
constexpr std::int64_t kLongestHeartbeatMs = 10 * 60 * 1000;
// Parts into which the first heartbeat interval is divided. With an interval of 41250 ms, a draw
// of 500 gives 41250 * 500 / 1000 = 20625 ms; multiplying first keeps the integer division from
// losing precision.
constexpr std::uint32_t kJitterSteps = 1000;

// Tells apart the two kinds of certificate check. Expects an IPv6 address without brackets, since
// inet_pton does not accept them.
bool is_ip_literal(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

template <typename Ws>
constexpr bool kIsTls = std::is_same_v<Ws, TlsWs>;

// One object serves one connection and is not started again. Pending operations hold a shared
// pointer to it, so it lives until the last handler has run, and it must be created as a
// shared_ptr before start is called. The shared state has to outlive it.
template <typename Ws>
class WsConnection : public Connection, public std::enable_shared_from_this<WsConnection<Ws>> {
 public:
  WsConnection(asio::io_context& io, asio::ssl::context* tls, Shared& shared, Endpoint endpoint)
      : io_(io),
        shared_(shared),
        limits_(shared.options.limits),
        endpoint_(std::move(endpoint)),
        resolver_(io),
        ws_(make_stream(io, tls)),
        hello_timer_(io),
        heartbeat_timer_(io),
        close_timer_(io),
        budget_timer_(io) {}

  void start() override {
    // Bounds the whole way to an open WebSocket, including the name lookup, which has no deadline
    // of its own here. Once the upgrade succeeds, the same timer is armed again for the Hello
    // alone.
    arm(hello_timer_, limits_.connect_timeout + limits_.hello_timeout, [this] { finish({EndKind::resume, "no Hello from the gateway"}); });
    resolver_.async_resolve(endpoint_.host, std::to_string(endpoint_.port),
                            [self = this->shared_from_this()](error_code ec, tcp::resolver::results_type results) {
                              self->on_resolve(ec, std::move(results));
                            });
  }

  void send(std::string frame) override {
    if (finished_ || closing_) return;
    outbox_.push_back({std::move(frame), true});
    pump();
  }

  // Before the upgrade there is no WebSocket to close, so the end is immediate. If a close is
  // already under way, begin_close ignores this call and the earlier end stands; the run loop then
  // leaves through its own stop token.
  void stop() override {
    if (!open_) {
      finish({EndKind::stopped, {}});
      return;
    }
    begin_close(close_codes::kNormal, {EndKind::stopped, {}});
  }

  void abort() override { finish({EndKind::stopped, {}}); }

 private:
  struct Outgoing {
    std::string frame;
    bool budgeted = true;  // heartbeats are not held back by the send budget
  };

  static Ws make_stream(asio::io_context& io, asio::ssl::context* tls) {
    if constexpr (kIsTls<Ws>) {
      return Ws(io, *tls);
    } else {
      static_cast<void>(tls);
      return Ws(io);
    }
  }

  // Arming a timer again cancels its earlier wait, whose handler arrives with an error and does
  // nothing. The handlers passed in capture a bare `this`; the shared pointer held beside them
  // keeps that valid.
  template <typename Handler>
  void arm(asio::steady_timer& timer, std::chrono::milliseconds after, Handler handler) {
    timer.expires_after(after);
    timer.async_wait([self = this->shared_from_this(), handler](error_code ec) {
      if (ec || self->finished_) return;
      handler();
    });
  }

  void on_resolve(error_code ec, tcp::resolver::results_type results) {
    if (finished_) return;
    if (ec) return finish({EndKind::resume, "could not resolve " + endpoint_.host + ": " + ec.message()});
    beast::get_lowest_layer(ws_).expires_after(limits_.connect_timeout);
    async_connect_tcp(beast::get_lowest_layer(ws_), results,
                      [self = this->shared_from_this()](error_code connect_error, const tcp::endpoint&) {
                        self->on_connect(connect_error);
                      });
  }

  void on_connect(error_code ec) {
    if (finished_) return;
    if (ec) return finish({EndKind::resume, "could not connect to the gateway: " + ec.message()});
    if constexpr (kIsTls<Ws>) {
      SSL* ssl = ws_.next_layer().native_handle();
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      // Verifying the chain alone would accept a valid certificate issued for another host, so the
      // expected name or address is set before the handshake. SNI is sent for names only, as the
      // TLS extension does not allow address literals.
      const bool ip = is_ip_literal(endpoint_.host);
      if (ip) {
        X509_VERIFY_PARAM_set1_ip_asc(param, endpoint_.host.c_str());
      } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, endpoint_.host.c_str(), endpoint_.host.size());
        SSL_set_tlsext_host_name(ssl, endpoint_.host.c_str());
      }
      ws_.next_layer().set_verify_mode(asio::ssl::verify_peer);
      // Gives the handshake a full timeout of its own instead of what the TCP connect left over.
      beast::get_lowest_layer(ws_).expires_after(limits_.connect_timeout);
      async_tls_handshake(ws_.next_layer(), asio::ssl::stream_base::client,
                          [self = this->shared_from_this()](error_code tls_error) {
                            self->on_transport_ready(tls_error);
                          });
    } else {
      on_transport_ready({});
    }
  }

  void on_transport_ready(error_code ec) {
    if (finished_) return;
    if (ec) return finish({EndKind::resume, "TLS handshake with the gateway failed: " + ec.message()});
    // The WebSocket layer brings its own timeouts. A deadline left on the TCP stream would cut the
    // link later, in the middle of a healthy session.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = limits_.connect_timeout;
    // A quiet link is not an error here. A dead one is noticed by the unacknowledged heartbeat
    // instead.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    // A larger message makes the read fail with message_too_big, which on_link_error reports as
    // its own kind of end.
    ws_.read_message_max(limits_.max_frame_bytes);
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::user_agent, "QuillBarrow-Host");
    }));
    // An IPv6 literal needs brackets to keep its colons apart from the port: ::1 with port 8080
    // becomes [::1]:8080.
    const std::string host = endpoint_.host.find(':') != std::string::npos ? "[" + endpoint_.host + "]" : endpoint_.host;
    async_upgrade(ws_, host + ":" + std::to_string(endpoint_.port), endpoint_.target,
                  [self = this->shared_from_this()](error_code handshake_error) {
                    self->on_upgraded(handshake_error);
                  });
  }

  void on_upgraded(error_code ec) {
    if (finished_) return;
    if (ec) return finish({EndKind::resume, "the gateway refused the WebSocket upgrade: " + ec.message()});
    open_ = true;
    arm(hello_timer_, limits_.hello_timeout, [this] { begin_close(close_codes::kKeepSession, {EndKind::resume, "no Hello from the gateway"}); });
    read();
  }

  void read() {
    async_read_message(ws_, buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    if (finished_) return;
    if (ec) return on_link_error(ec);
    const std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    handle(text);
    // Reading goes on while a close is under way, because the peer's answer, or the error in its
    // place, arrives through this loop. Just one read is outstanding at a time, so the buffer has
    // a single user.
    if (!finished_) read();
  }

  // Reached from failed reads and failed writes alike. When both fail for the same broken link,
  // the first to arrive sets the end and the other finds the connection finished.
  void on_link_error(error_code ec) {
    if (ec == websocket::error::message_too_big) {
      // The stream has already closed with 1009.
      log::warn(kLogTarget, "Discord sent a gateway frame larger than {} bytes", limits_.max_frame_bytes);
      // The frame was never parsed, so the stored sequence still lies before it and a resume
      // brings it again. The flag lets the run loop count such ends and give the session up.
      return finish({EndKind::resume, "a gateway frame was larger than " + std::to_string(limits_.max_frame_bytes) + " bytes", true});
    }
    if (ec == websocket::error::closed) {
      // When this side began the close, the reason noted then counts, whatever code the peer
      // answers with.
      if (closing_ && pending_end_) return finish(*pending_end_);
      const auto code = static_cast<std::uint16_t>(ws_.reason().code);
      const CloseMeaning meaning = close_meaning(code);
      log::info(kLogTarget, "Discord closed the gateway connection with {}", code);
      switch (meaning.action) {
        case CloseAction::fatal:
          return finish({EndKind::fatal, meaning.text});
        case CloseAction::new_session:
          return finish({EndKind::new_session, "gateway closed with " + std::to_string(code)});
        case CloseAction::resume:
          return finish({EndKind::resume, "gateway closed with " + std::to_string(code)});
      }
    }
    if (closing_ && pending_end_) return finish(*pending_end_);
    finish({EndKind::resume, "gateway connection lost: " + ec.message()});
  }

  void handle(const std::string& text) {
    auto parsed = parse_gateway_frame(text, limits_.max_frame_bytes);
    // A frame that cannot be parsed costs just itself: the connection and the session stay as they
    // are.
    if (!parsed) {
      log::warn(kLogTarget, "Ignoring a gateway frame: {}", parsed.error());
      return;
    }
    GatewayFrame& frame = *parsed;
    switch (frame.op) {
      case opcodes::kHello:
        return on_hello(frame.d);
      case opcodes::kHeartbeatAck:
        acked_ = true;
        return;
      case opcodes::kHeartbeat:
        return send_first(heartbeat_frame(shared_.session.sequence));
      case opcodes::kReconnect:
        log::info(kLogTarget, "Discord asked the gateway to reconnect");
        return begin_close(close_codes::kKeepSession, {EndKind::resume, "Discord asked to reconnect"});
      case opcodes::kInvalidSession: {
        // Anything but a plain true, including a missing value, counts as not resumable, and the
        // run loop then drops the session.
        const bool resumable = frame.d.is_boolean() && frame.d.get<bool>();
        log::info(kLogTarget, "Discord invalidated the gateway session (resumable: {})", resumable);
        return begin_close(close_codes::kKeepSession,
                           {resumable ? EndKind::resume : EndKind::new_session, "invalid session"});
      }
      case opcodes::kDispatch:
        return on_dispatch(frame);
      default:
        return;
    }
  }

  // A repeated Hello is ignored, as it would send a second Identify or Resume. An interval that is
  // missing, not an integer, zero, negative or too long closes the connection, since no heartbeat
  // could be kept with it.
  void on_hello(const Json& d) {
    if (hello_seen_) return;
    const auto interval = d.is_object() ? d.find("heartbeat_interval") : d.end();
    if (!d.is_object() || interval == d.end() || !interval->is_number_integer() || interval->get<std::int64_t>() <= 0 ||
        interval->get<std::int64_t>() > kLongestHeartbeatMs) {
      return begin_close(close_codes::kKeepSession, {EndKind::resume, "Hello without a usable heartbeat_interval"});
    }
    hello_seen_ = true;
    hello_timer_.cancel();
    interval_ = std::chrono::milliseconds(interval->get<std::int64_t>());
    // The first beat at a random point of the first interval, so that many clients do not beat at once.
    const auto first = interval_ * random::secure_uniform(kJitterSteps) / kJitterSteps;
    schedule_heartbeat(first);
    const Session& session = shared_.session;
    if (session.resumable()) {
      send_first(resume_frame(shared_.options.token, *session.id, session.sequence));
    } else {
      IdentifyOptions identify{shared_.options.token, shared_.options.intents, std::nullopt};
      {
        // The presence may be replaced from another thread at this moment, so it is copied under
        // its lock.
        const std::lock_guard lock(shared_.presence_mutex);
        identify.presence = shared_.presence;
      }
      send_first(identify_frame(identify));
    }
  }

  void schedule_heartbeat(std::chrono::milliseconds after) {
    arm(heartbeat_timer_, after, [this] { beat(); });
  }

  void beat() {
    // Cancelling a timer does not call back a handler that is already queued, so a beat can still
    // arrive after the close began.
    if (closing_) return;
    // Checks the previous beat before sending the next. With a 40 s interval, a beat at 20 s that
    // gets no answer is noticed at 60 s.
    if (!acked_) {
      log::warn(kLogTarget, "Discord did not acknowledge the last heartbeat; reconnecting");
      return begin_close(close_codes::kKeepSession, {EndKind::resume, "heartbeat not acknowledged"});
    }
    acked_ = false;
    send_first(heartbeat_frame(shared_.session.sequence));
    schedule_heartbeat(interval_);
  }

  void on_dispatch(GatewayFrame& frame) {
    // Recorded for unnamed and unknown dispatches too, because heartbeats and Resume must report
    // the last sequence received.
    if (frame.s) shared_.session.sequence = *frame.s;
    if (!frame.t) return;
    const std::string& name = *frame.t;
    if (name == "READY" && frame.d.is_object()) {
      const auto id = frame.d.find("session_id");
      if (id != frame.d.end() && id->is_string()) shared_.session.id = id->get<std::string>();
      // An address left from an earlier session must not be used with this one. If READY brings
      // none that parses, the next resume goes to the base address.
      shared_.session.resume_url.reset();
      const auto url = frame.d.find("resume_gateway_url");
      if (url != frame.d.end() && url->is_string()) {
        const std::string connect = gateway_connect_url(url->get<std::string>());
        if (parse_endpoint(connect, EndpointKind::gateway)) {
          shared_.session.resume_url = connect;
        } else {
          log::warn(kLogTarget, "Ignoring an unusable resume address from READY");
        }
      }
      shared_.reached_ready = true;
      log::info(kLogTarget, "Discord gateway session ready");
    } else if (name == "RESUMED") {
      shared_.reached_ready = true;
      log::info(kLogTarget, "Discord gateway session resumed");
    }
    // Runs on the io_context's thread, after the session was updated. A handler that blocks here
    // holds up reads and heartbeats alike.
    if (shared_.on_dispatch) shared_.on_dispatch(name, frame.d);
  }

  // Used for heartbeats, Identify and Resume, which skip the send budget. With A being written and
  // B waiting, a heartbeat H makes the queue A, H, B; with nothing being written it goes to the
  // very front. A has to stay first because the write's completion removes the front entry.
  void send_first(std::string frame) {
    if (finished_ || closing_) return;
    // Behind a frame already being written, ahead of everything else.
    const auto at = writing_ && !outbox_.empty() ? std::next(outbox_.begin()) : outbox_.begin();
    outbox_.insert(at, Outgoing{std::move(frame), false});
    pump();
  }

  // Starts at most one write, since the WebSocket stream allows no second one while the first is
  // pending. Each completed write calls this again, which drains the queue.
  void pump() {
    if (writing_ || outbox_.empty() || finished_ || closing_) return;
    Outgoing& next = outbox_.front();
    if (next.budgeted) {
      const auto now = std::chrono::steady_clock::now();
      while (!sent_.empty() && now - sent_.front() >= limits_.send_window) sent_.pop_front();
      // A sliding window over the times of budgeted frames. With a budget of 100 in 60 s, all
      // spent at second 0, a frame at second 10 waits 50 s. Rounding the wait up keeps the timer
      // from firing just before the oldest entry expires.
      if (static_cast<int>(sent_.size()) >= limits_.send_budget) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(sent_.front() + limits_.send_window - now);
        arm(budget_timer_, wait, [this] { pump(); });
        return;
      }
      sent_.push_back(now);
    }
    writing_ = true;
    async_write_text(ws_, asio::buffer(next.frame), [self = this->shared_from_this()](error_code ec, std::size_t) {
      self->writing_ = false;
      if (self->finished_) return;
      if (!self->outbox_.empty()) self->outbox_.pop_front();
      if (ec) return self->on_link_error(ec);
      self->pump();
    });
  }

  // The first reason wins; later calls change nothing. From here no new frame is written, and the
  // connection ends with the noted reason on whichever comes first: the read loop failing, the
  // close itself failing, or the close timer.
  void begin_close(std::uint16_t code, ConnectionEnd end) {
    if (finished_ || closing_) return;
    closing_ = true;
    pending_end_ = std::move(end);
    heartbeat_timer_.cancel();
    hello_timer_.cancel();
    arm(close_timer_, limits_.close_timeout, [this] { finish(*pending_end_); });
    async_close_websocket(ws_, code, [self = this->shared_from_this()](error_code ec) {
      // The pending read completes with `closed` once the peer answers; a failed close ends here.
      if (ec && !self->finished_) self->finish(*self->pending_end_);
    });
  }

  // Every path ends here, and only the first call counts. Cancelling the timers and the lookup and
  // closing the socket makes the pending operations complete, their handlers see the finished flag
  // and return, and io.run() comes back for want of work.
  void finish(ConnectionEnd end) {
    if (finished_) return;
    finished_ = true;
    end_ = std::move(end);
    hello_timer_.cancel();
    heartbeat_timer_.cancel();
    close_timer_.cancel();
    budget_timer_.cancel();
    resolver_.cancel();
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  asio::io_context& io_;
  Shared& shared_;
  // Refers into the shared options, so those must not be replaced while a connection lives.
  const GatewayLimits& limits_;
  Endpoint endpoint_;
  tcp::resolver resolver_;
  Ws ws_;
  beast::flat_buffer buffer_;
  asio::steady_timer hello_timer_;
  asio::steady_timer heartbeat_timer_;
  asio::steady_timer close_timer_;
  asio::steady_timer budget_timer_;
  std::deque<Outgoing> outbox_;
  // Send times of budgeted frames, oldest first. They belong to this connection, so a new one
  // starts with a full budget.
  std::deque<std::chrono::steady_clock::time_point> sent_;
  std::chrono::milliseconds interval_{0};
  // Set together with closing_, and read once the close completes, fails or times out.
  std::optional<ConnectionEnd> pending_end_;
  bool open_ = false;
  bool hello_seen_ = false;
  // Starts true because no beat is owed an answer yet; otherwise the first one would end the
  // connection.
  bool acked_ = true;
  bool writing_ = false;
  bool closing_ = false;
  bool finished_ = false;
};

}  // namespace

// The choice of stream type is made once, at compile time for each class, so the plain variant
// contains no TLS step and ignores the null context.
std::shared_ptr<Connection> open_connection(asio::io_context& io, asio::ssl::context& tls, Shared& shared,
                                            const Endpoint& endpoint) {
  if (endpoint.secure()) return std::make_shared<WsConnection<TlsWs>>(io, &tls, shared, endpoint);
  return std::make_shared<WsConnection<PlainWs>>(io, nullptr, shared, endpoint);
}

}  // namespace qbh::discord::gateway
