#include "discord/gateway_client.hpp"

#include "core/log.hpp"
#include "core/random.hpp"
#include "core/task_runtime.hpp"
#include "discord/close_codes.hpp"
#include "discord/endpoint.hpp"

#include "discord/beast.hpp"
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

namespace qbh::discord {

using namespace qbh::net;

namespace {

constexpr std::string_view kLogTarget = "quillbarrow_host_lib::discord::gateway";
// A Hello asking for beats further apart than this is not believed.
constexpr std::int64_t kLongestHeartbeatMs = 10 * 60 * 1000;
constexpr std::uint32_t kJitterSteps = 1000;

enum class EndKind { resume, new_session, fatal, stopped };

struct ConnectionEnd {
  EndKind kind = EndKind::resume;
  std::string text;
};

struct Session {
  std::optional<std::string> id;
  std::optional<std::string> resume_url;
  std::optional<std::int64_t> sequence;
  bool resumable() const { return id.has_value(); }
  void clear() { *this = Session{}; }
};

bool is_ip_literal(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

template <typename Ws>
constexpr bool kIsTls = std::is_same_v<Ws, TlsWs>;

}  // namespace

// What one connection shares with the run: the session, the presence, the handler.
struct GatewayShared {
  GatewayOptions options;
  DispatchHandler on_dispatch;
  Session session;  // touched only on the io thread, which is the run's thread
  std::mutex presence_mutex;
  std::optional<Presence> presence;
  bool reached_ready = false;  // READY or RESUMED seen on the current connection
};

class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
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

namespace {

template <typename Ws>
class Connection : public ConnectionBase, public std::enable_shared_from_this<Connection<Ws>> {
 public:
  Connection(asio::io_context& io, asio::ssl::context* tls, GatewayShared& shared, Endpoint endpoint)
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
    beast::get_lowest_layer(ws_).async_connect(
        results, [self = this->shared_from_this()](error_code connect_error, const tcp::endpoint&) {
          self->on_connect(connect_error);
        });
  }

  void on_connect(error_code ec) {
    if (finished_) return;
    if (ec) return finish({EndKind::resume, "could not connect to the gateway: " + ec.message()});
    if constexpr (kIsTls<Ws>) {
      SSL* ssl = ws_.next_layer().native_handle();
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      const bool ip = is_ip_literal(endpoint_.host);
      if (ip) {
        X509_VERIFY_PARAM_set1_ip_asc(param, endpoint_.host.c_str());
      } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, endpoint_.host.c_str(), endpoint_.host.size());
        SSL_set_tlsext_host_name(ssl, endpoint_.host.c_str());
      }
      ws_.next_layer().set_verify_mode(asio::ssl::verify_peer);
      beast::get_lowest_layer(ws_).expires_after(limits_.connect_timeout);
      ws_.next_layer().async_handshake(asio::ssl::stream_base::client,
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
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = limits_.connect_timeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(limits_.max_frame_bytes);
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::user_agent, "QuillBarrow-Host");
    }));
    const std::string host = endpoint_.host.find(':') != std::string::npos ? "[" + endpoint_.host + "]" : endpoint_.host;
    ws_.async_handshake(host + ":" + std::to_string(endpoint_.port), endpoint_.target,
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
    ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    if (finished_) return;
    if (ec) return on_link_error(ec);
    const std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    handle(text);
    if (!finished_) read();
  }

  void on_link_error(error_code ec) {
    if (ec == websocket::error::closed) {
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
    if (closing_) return;
    if (!acked_) {
      log::warn(kLogTarget, "Discord did not acknowledge the last heartbeat; reconnecting");
      return begin_close(close_codes::kKeepSession, {EndKind::resume, "heartbeat not acknowledged"});
    }
    acked_ = false;
    send_first(heartbeat_frame(shared_.session.sequence));
    schedule_heartbeat(interval_);
  }

  void on_dispatch(GatewayFrame& frame) {
    if (frame.s) shared_.session.sequence = *frame.s;
    if (!frame.t) return;
    const std::string& name = *frame.t;
    if (name == "READY" && frame.d.is_object()) {
      const auto id = frame.d.find("session_id");
      if (id != frame.d.end() && id->is_string()) shared_.session.id = id->get<std::string>();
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
    if (shared_.on_dispatch) shared_.on_dispatch(name, frame.d);
  }

  void send_first(std::string frame) {
    if (finished_ || closing_) return;
    // Behind a frame already being written, ahead of everything else.
    const auto at = writing_ && !outbox_.empty() ? std::next(outbox_.begin()) : outbox_.begin();
    outbox_.insert(at, Outgoing{std::move(frame), false});
    pump();
  }

  void pump() {
    if (writing_ || outbox_.empty() || finished_ || closing_) return;
    Outgoing& next = outbox_.front();
    if (next.budgeted) {
      const auto now = std::chrono::steady_clock::now();
      while (!sent_.empty() && now - sent_.front() >= limits_.send_window) sent_.pop_front();
      if (static_cast<int>(sent_.size()) >= limits_.send_budget) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(sent_.front() + limits_.send_window - now);
        arm(budget_timer_, wait, [this] { pump(); });
        return;
      }
      sent_.push_back(now);
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(next.frame), [self = this->shared_from_this()](error_code ec, std::size_t) {
      self->writing_ = false;
      if (self->finished_) return;
      if (!self->outbox_.empty()) self->outbox_.pop_front();
      if (ec) return self->on_link_error(ec);
      self->pump();
    });
  }

  void begin_close(std::uint16_t code, ConnectionEnd end) {
    if (finished_ || closing_) return;
    closing_ = true;
    pending_end_ = std::move(end);
    heartbeat_timer_.cancel();
    hello_timer_.cancel();
    arm(close_timer_, limits_.close_timeout, [this] { finish(*pending_end_); });
    ws_.async_close(websocket::close_reason(code), [self = this->shared_from_this()](error_code ec) {
      // The pending read completes with `closed` once the peer answers; a failed close ends here.
      if (ec && !self->finished_) self->finish(*self->pending_end_);
    });
  }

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
  GatewayShared& shared_;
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
  std::deque<std::chrono::steady_clock::time_point> sent_;
  std::chrono::milliseconds interval_{0};
  std::optional<ConnectionEnd> pending_end_;
  bool open_ = false;
  bool hello_seen_ = false;
  bool acked_ = true;
  bool writing_ = false;
  bool closing_ = false;
  bool finished_ = false;
};

}  // namespace

struct GatewayClient::Impl {
  Impl(std::shared_ptr<Rest> rest_client, GatewayOptions options, DispatchHandler handler)
      : rest(std::move(rest_client)), tls(asio::ssl::context::tls_client) {
    shared.options = std::move(options);
    shared.on_dispatch = std::move(handler);
    // Reads SSL_CERT_FILE and SSL_CERT_DIR when set, else the system's store.
    tls.set_default_verify_paths();
    tls.set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  }

  Result<std::string> address_for_identify();
  std::string address_for_resume();
  std::shared_ptr<ConnectionBase> open(const Endpoint& endpoint);
  ConnectionEnd connect_once(const std::string& url);

  std::shared_ptr<Rest> rest;
  asio::io_context io;
  asio::ssl::context tls;
  GatewayShared shared;
  std::stop_source stop;
  std::mutex current_mutex;
  std::shared_ptr<ConnectionBase> current;
  std::string base_url;  // the address that Identify connects to, once known
};

Result<std::string> GatewayClient::Impl::address_for_identify() {
  const GatewayLimits& limits = shared.options.limits;
  for (;;) {
    auto gateway = rest->get_gateway_bot();
    if (!gateway) {
      if (rest->client().token_refused()) return make_error("Discord refused the bot token ({})", gateway.error());
      return make_error("could not read the gateway address: {}", gateway.error());
    }
    const SessionStartLimit& limit = gateway->session_start_limit;
    if (limit.remaining > 0) {
      base_url = gateway_connect_url(shared.options.gateway_url.empty() ? gateway->url : shared.options.gateway_url);
      return base_url;
    }
    if (limit.reset_after > limits.max_session_start_wait) {
      return make_error("Discord allows no new gateway session for {} more minutes (session start limit of {} used up)",
                        std::chrono::ceil<std::chrono::minutes>(limit.reset_after).count(), limit.total);
    }
    log::warn(kLogTarget, "Session start limit used up; waiting {} ms", limit.reset_after.count());
    if (!tasks::sleep_for(stop.get_token(), limit.reset_after)) return std::string();
  }
}

std::string GatewayClient::Impl::address_for_resume() {
  if (shared.session.resume_url) return *shared.session.resume_url;
  return base_url;
}

std::shared_ptr<ConnectionBase> GatewayClient::Impl::open(const Endpoint& endpoint) {
  if (endpoint.secure()) return std::make_shared<Connection<TlsWs>>(io, &tls, shared, endpoint);
  return std::make_shared<Connection<PlainWs>>(io, nullptr, shared, endpoint);
}

ConnectionEnd GatewayClient::Impl::connect_once(const std::string& url) {
  auto endpoint = parse_endpoint(url, EndpointKind::gateway);
  if (!endpoint) return {EndKind::fatal, endpoint.error()};
  auto connection = open(*endpoint);
  {
    const std::lock_guard lock(current_mutex);
    if (stop.stop_requested()) return {EndKind::stopped, {}};
    current = connection;
  }
  shared.reached_ready = false;
  io.restart();
  connection->start();
  io.run();
  {
    const std::lock_guard lock(current_mutex);
    current.reset();
  }
  // Frames posted for this connection after it ended are dropped with it.
  io.restart();
  io.poll();
  return connection->end().value_or(ConnectionEnd{EndKind::resume, "the connection ended"});
}

GatewayClient::GatewayClient(std::shared_ptr<Rest> rest, GatewayOptions options, DispatchHandler on_dispatch)
    : impl_(std::make_unique<Impl>(std::move(rest), std::move(options), std::move(on_dispatch))) {}

GatewayClient::~GatewayClient() = default;

void GatewayClient::shutdown() {
  const std::lock_guard lock(impl_->current_mutex);
  impl_->stop.request_stop();
  if (impl_->current) {
    asio::post(impl_->io, [connection = impl_->current] { connection->stop(); });
  }
}

void GatewayClient::abort() {
  const std::lock_guard lock(impl_->current_mutex);
  impl_->stop.request_stop();
  if (impl_->current) {
    // The WebSocket's own close handshake may still hold a timer; the run does not wait for it.
    asio::post(impl_->io, [connection = impl_->current, &io = impl_->io] {
      connection->abort();
      io.stop();
    });
  }
}

void GatewayClient::update_presence(const Presence& presence) {
  {
    const std::lock_guard lock(impl_->shared.presence_mutex);
    impl_->shared.presence = presence;
  }
  const std::lock_guard lock(impl_->current_mutex);
  if (impl_->current) {
    asio::post(impl_->io, [connection = impl_->current, frame = presence_frame(presence)] { connection->send(frame); });
  }
}

void GatewayClient::request_guild_members(Snowflake guild) {
  const std::lock_guard lock(impl_->current_mutex);
  if (impl_->current) {
    asio::post(impl_->io, [connection = impl_->current, frame = request_guild_members_frame(guild.str())] {
      connection->send(frame);
    });
  }
}

Result<void> GatewayClient::run(const std::stop_token& stop) {
  Impl& impl = *impl_;
  const std::stop_callback on_stop(stop, [this] { shutdown(); });
  const GatewayLimits& limits = impl.shared.options.limits;
  std::chrono::milliseconds backoff{0};
  std::chrono::milliseconds pause{0};
  for (;;) {
    if (pause.count() > 0 && !tasks::sleep_for(impl.stop.get_token(), pause)) return success();
    if (impl.stop.stop_requested()) return success();

    std::string url;
    if (impl.shared.session.resumable() && !impl.base_url.empty()) {
      url = impl.address_for_resume();
    } else {
      impl.shared.session.clear();
      auto address = impl.address_for_identify();
      if (!address) {
        if (impl.rest->client().token_refused()) return std::move(address).take_error();
        if (address.error().starts_with("Discord allows no new gateway session")) return std::move(address).take_error();
        log::warn(kLogTarget, "{}", address.error());
        backoff = std::clamp(backoff * 2, limits.backoff_first, limits.backoff_max);
        pause = backoff;
        continue;
      }
      if (impl.stop.stop_requested()) return success();
      url = std::move(*address);
    }

    const ConnectionEnd end = impl.connect_once(url);
    const bool was_ready = impl.shared.reached_ready;
    switch (end.kind) {
      case EndKind::stopped:
        impl.shared.session.clear();
        return success();
      case EndKind::fatal:
        log::error(kLogTarget, "Discord gateway: {}", end.text);
        return make_error(end.text);
      case EndKind::new_session: {
        impl.shared.session.clear();
        const auto spread = limits.invalid_session_max - limits.invalid_session_min;
        pause = limits.invalid_session_min +
                std::chrono::milliseconds(spread.count() > 0 ? random::secure_uniform(static_cast<std::uint32_t>(spread.count())) : 0);
        break;
      }
      case EndKind::resume:
        if (was_ready) {
          backoff = std::chrono::milliseconds(0);
          pause = std::chrono::milliseconds(0);
        } else {
          backoff = std::clamp(backoff * 2, limits.backoff_first, limits.backoff_max);
          pause = backoff;
        }
        break;
    }
    log::info(kLogTarget, "Discord gateway connection ended ({}); reconnecting", end.text);
  }
}

}  // namespace qbh::discord
