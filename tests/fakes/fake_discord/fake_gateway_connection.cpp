/*
 * Plays the server's end of one gateway connection, over a plain or a TLS WebSocket stream.
 * start() runs the handshakes and sends the hello frame; a read loop then hands each message to
 * handle(), which records it, works out the answers under the shared mutex and queues them to be
 * written one at a time. The connection's own flags and outbox have no lock and rely on running on
 * the server's thread, while state shared beyond the connection lives in FakeDiscord::Impl behind
 * its mutex. Pending handlers hold a shared pointer to the connection, which keeps it alive while
 * an operation is outstanding.
 */
#include "fakes/fake_discord/fake_gateway_server.hpp"

#include "discord/websocket/ops.hpp"
#include "fakes/fake_discord/fake_websocket_accept.hpp"

#include <fmt/format.h>

#include <deque>
#include <mutex>
#include <vector>

namespace qbh::testing {

using namespace qbh::net;

namespace {

template <typename Ws>
class GatewayConnection : public GatewayConnectionBase, public std::enable_shared_from_this<GatewayConnection<Ws>> {
 public:
  GatewayConnection(FakeGatewayServer& server, Ws ws) : server_(server), impl_(server.impl()), ws_(std::move(ws)) {}

  // Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
  // object. The ten-second limit covers the TLS handshake alone and is lifted before the upgrade;
  // if the handshake fails, the handler just lets go of its reference.
  void start() override {
    if constexpr (std::is_same_v<Ws, TlsWs>) {
      beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
      async_tls_handshake(ws_.next_layer(), asio::ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
        if (ec) return;
        beast::get_lowest_layer(self->ws_).expires_never();
        self->accept_upgrade();
      });
    } else {
      accept_upgrade();
    }
  }

  // Sequence 0 marks a frame outside the session's numbering, which skips the filter. A numbered
  // frame needs an attached session and a number above the last one sent: after a resume that
  // ended at 7, frame 7 is dropped and frame 8 goes out.
  void send(std::string frame, std::int64_t sequence) override {
    if (done_) return;
    if (sequence > 0) {
      if (!attached_ || sequence <= last_sequence_) return;
      last_sequence_ = sequence;
    }
    outbox_.push_back(std::move(frame));
    pump();
  }

  void close(std::uint16_t code) override {
    if (done_ || closing_) return;
    // Set first so that on_end() does not record the resulting close as one the client chose, and
    // a second close() does nothing.
    closing_ = true;
    async_close_websocket(ws_, code, [self = this->shared_from_this()](error_code) {});
  }

  void stop_reading() override {
    if (done_) return;
    // The cancelled read still runs its handler, which sees this flag and neither calls on_end()
    // nor reads again. The socket itself stays open.
    stalled_ = true;
    server_.hold(this->shared_from_this());
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().cancel(ignored);
  }

  void drop() override {
    // Set before the socket goes, so that on_end() ignores the read that fails as a result and
    // nothing more is queued. The client gets no close frame.
    done_ = true;
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void accept_upgrade() {
    async_accept_upgrade(ws_, [self = this->shared_from_this()](error_code ec) {
      if (ec) return;
      {
        const std::lock_guard lock(self->impl_.mutex);
        self->number_ = ++self->impl_.connection_count;
        self->impl_.changed();
      }
      self->server_.set_live(self);
      // Hello has to be the first frame, so it is queued before reading begins. Its sequence of 0
      // lets it through although no session is attached yet.
      self->send(frame_text(10, {{"heartbeat_interval", self->impl_.gateway_options.heartbeat_interval.count()}}), 0);
      self->read();
    });
  }

  void read() {
    async_read_message(ws_, buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) {
      if (self->stalled_) return;
      if (ec) return self->on_end(ec);
      const std::string text = beast::buffers_to_string(self->buffer_.data());
      // Emptied before the next read, which would otherwise append to this message.
      self->buffer_.consume(self->buffer_.size());
      self->handle(text);
      if (!self->done_) self->read();
    });
  }

  void on_end(error_code ec) {
    // After drop() a failed read is expected and ignored, but a close frame the client managed to
    // send is still recorded.
    if (done_ && ec != websocket::error::closed) return;
    done_ = true;
    if (ec == websocket::error::closed && !closing_) {
      const auto code = static_cast<std::uint16_t>(ws_.reason().code);
      const std::lock_guard lock(impl_.mutex);
      impl_.client_closes.push_back(code);
      // A close with 1000 (or 1001) ends the session: it can no longer be resumed.
      if ((code == 1000 || code == 1001) && impl_.sessions.count(session_) != 0) impl_.sessions[session_].ended = true;
      impl_.changed();
    }
  }

  void handle(const std::string& text) {
    // With exceptions turned off, malformed text comes back as a discarded value and leads to
    // close code 4002, as does a frame without an integer op.
    const Json frame = Json::parse(text, nullptr, false);
    if (frame.is_discarded() || !frame.is_object() || !frame.contains("op") || !frame["op"].is_number_integer()) {
      return close(4002);
    }
    const int op = frame["op"];
    const Json d = frame.value("d", Json());
    std::vector<std::string> replies;
    std::optional<std::uint16_t> close_code;
    {
      // Replies are only collected while the mutex is held; closing and writing wait until it is
      // released.
      const std::lock_guard lock(impl_.mutex);
      impl_.frames.push_back({number_, op, d});
      switch (op) {
        case 1:
          if (impl_.gateway_options.acknowledge_heartbeats) replies.push_back(R"({"op":11})");
          break;
        case 2:
          close_code = identify(d, replies);
          break;
        case 6:
          resume(d, replies);
          break;
        case 8: {
          FakeDiscord::Impl::Session& session = impl_.sessions[session_];
          // The whole member list goes into a single chunk whatever the request asked for, hence
          // index 0 of count 1.
          Json members = Json::array();
          for (const auto& [id, member] : impl_.members) members.push_back(member);
          replies.push_back(impl_.session_dispatch(
              session, "GUILD_MEMBERS_CHUNK",
              {{"guild_id", std::to_string(FakeDiscord::kGuildId)}, {"members", members}, {"chunk_index", 0}, {"chunk_count", 1}}));
          break;
        }
        default:
          break;
      }
      impl_.changed();
    }
    if (close_code) return close(*close_code);
    // These bypass the sequence filter: identify() and resume() have already moved last_sequence_
    // up to the newest reply, so send() would drop them if given their numbers.
    for (auto& reply : replies) send_now(std::move(reply));
  }

  // Under the lock.
  std::optional<std::uint16_t> identify(const Json& d, std::vector<std::string>& replies) {
    if (!d.is_object() || d.value("token", std::string()) != impl_.token) return 4004;
    if (impl_.gateway_options.close_on_identify) return *impl_.gateway_options.close_on_identify;
    if (!d.contains("intents") || d["intents"] != impl_.gateway_options.required_intents) return 4013;
    if (d.value("shard", Json()) != Json::array({0, 1})) return 4010;
    // Checked before it is spent: with 1 remaining, this identify succeeds and the next is closed
    // with 4009. Attempts rejected above cost nothing, and resume() does not touch the count.
    if (impl_.gateway_options.session_start_remaining <= 0) return 4009;
    --impl_.gateway_options.session_start_remaining;
    FakeDiscord::Impl::Session session;
    session.id = fmt::format("fake-session-{}", impl_.sessions.size() + 1);
    session_ = session.id;
    impl_.current_session = session.id;
    // The key is read before the assignment moves the id away. The reference makes
    // session_dispatch() work on the stored session, not on the local one.
    auto& stored = impl_.sessions[session.id] = std::move(session);
    attached_ = true;
    Json ready = {{"v", 10},
                  {"user", fake_user_json(FakeDiscord::kBotUserId, FakeDiscord::kBotName, true)},
                  {"guilds", {{{"id", std::to_string(FakeDiscord::kGuildId)}, {"unavailable", true}}}},
                  {"session_id", stored.id},
                  {"resume_gateway_url", impl_.gateway_options.resume_gateway_url.value_or(impl_.owner.gateway_url())},
                  {"application", {{"id", std::to_string(FakeDiscord::kApplicationId)}, {"flags", 0}}}};
    replies.push_back(impl_.session_dispatch(stored, "READY", ready));
    replies.push_back(impl_.session_dispatch(stored, "GUILD_CREATE", fake_guild_json(impl_)));
    // The exchange empties the queue, so events waiting for a session go to the first one that
    // identifies and are not repeated for later ones.
    for (auto& [event, data] : std::exchange(impl_.pending_dispatches, {})) {
      replies.push_back(impl_.session_dispatch(stored, event, data));
    }
    last_sequence_ = stored.sequence;
    return std::nullopt;
  }

  void resume(const Json& d, std::vector<std::string>& replies) {
    const std::string id = d.is_object() ? d.value("session_id", std::string()) : std::string();
    const auto found = impl_.sessions.find(id);
    if (!d.is_object() || d.value("token", std::string()) != impl_.token || found == impl_.sessions.end() ||
        found->second.ended) {
      // The connection stays open after this refusal, so the client can still identify on it.
      replies.push_back(frame_text(9, false));
      return;
    }
    // Without a usable seq the whole log is replayed; with seq 5, replay starts at 6.
    const std::int64_t from = d.contains("seq") && d["seq"].is_number_integer() ? d["seq"].get<std::int64_t>() : 0;
    session_ = id;
    impl_.current_session = id;
    attached_ = true;
    for (const auto& [sequence, text] : found->second.log) {
      if (sequence > from) replies.push_back(text);
    }
    replies.push_back(impl_.session_dispatch(found->second, "RESUMED", Json::object()));
    last_sequence_ = found->second.sequence;
  }

  void send_now(std::string frame) {
    if (done_) return;
    outbox_.push_back(std::move(frame));
    pump();
  }

  void pump() {
    if (writing_ || outbox_.empty() || done_) return;
    writing_ = true;
    // A WebSocket stream allows one write at a time, so writing_ holds back later frames until the
    // handler calls pump() again. The buffer points into the front string, which therefore stays
    // queued until the write ends; a deque keeps that reference valid while others are pushed
    // behind it.
    async_write_text(ws_, asio::buffer(outbox_.front()), [self = this->shared_from_this()](error_code ec, std::size_t) {
      self->writing_ = false;
      if (!self->outbox_.empty()) self->outbox_.pop_front();
      if (ec) return;
      self->pump();
    });
  }

  FakeGatewayServer& server_;
  FakeDiscord::Impl& impl_;
  Ws ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  std::string session_;
  int number_ = 0;
  std::int64_t last_sequence_ = 0;
  bool attached_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool done_ = false;
  bool stalled_ = false;
};

}  // namespace

std::shared_ptr<GatewayConnectionBase> make_gateway_connection(FakeGatewayServer& server, tcp::socket socket,
                                                               asio::ssl::context* tls) {
  if (tls != nullptr) return std::make_shared<GatewayConnection<TlsWs>>(server, TlsWs(beast::tcp_stream(std::move(socket)), *tls));
  return std::make_shared<GatewayConnection<PlainWs>>(server, PlainWs(beast::tcp_stream(std::move(socket))));
}

}  // namespace qbh::testing
