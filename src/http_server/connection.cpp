/*
 * Carries one HTTP connection through its requests, one at a time. Bytes go from read through take
 * and advance into the request reader; check_head looks at each head once, and dispatch passes a
 * finished request to a handler thread. The reply returns through handed_back to the I/O thread,
 * and written then starts the next request or lingers before the close. phase_ records the current
 * step and who may touch the socket, and a single timer is armed anew as the phases change.
 * Pending operations hold a shared pointer, which keeps the connection alive until they have run.
 */
#include "http_server/connection.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <vector>

#include <sys/socket.h>
#include <sys/uio.h>

namespace qbh::http_server::detail {

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr const char* kBadFraming = "Bad request: {}";
constexpr const char* kHeadTooLarge = "Request header fields too large";
constexpr const char* kHandlerFailed = "Internal server error";
constexpr std::string_view kHead = "HEAD";
constexpr unsigned kHttp11 = 11;

// Every connection of an I/O thread reads into this; only what a request leaves over is copied to
// the connection, so an idle connection holds no buffer.
std::vector<char>& read_buffer() {
  thread_local std::vector<char> buffer(kReadChunk);
  return buffer;
}

}  // namespace

ServerCore::ServerCore(Service served, ServerSettings chosen)
    : service(std::move(served)),
      settings(chosen),
      limits{kMaxHeadBytes, kMaxHeaderFields, service.max_body_bytes} {}

Connection::Connection(asio::io_context& io, tcp::socket socket, ServerCore& core)
    : io_(io), socket_(std::move(socket)), deadline_(io), core_(core), reader_(core.limits) {
  const std::lock_guard lock(core_.live_mutex);
  // A raw pointer, which does not keep the connection alive; the destructor takes it out under the
  // same mutex.
  core_.live.insert(this);
}

Connection::~Connection() {
  {
    const std::lock_guard lock(core_.live_mutex);
    core_.live.erase(this);
  }
  // The constructor does not raise this count, so whoever creates the connection must have done
  // it. It is the last use of core_ here.
  --core_.open;
}

void Connection::start() {
  error_code ignored;
  // read() loops until the socket reports would_block; on a blocking socket that loop would hold
  // up the I/O thread.
  socket_.non_blocking(true, ignored);
  socket_.set_option(tcp::no_delay(true), ignored);
  arm(core_.settings.head_timeout);
  read();
}

void Connection::close() {
  if (phase_ == Phase::closed) return;
  // Must be read before the phase is overwritten, since it decides who closes the socket.
  const bool handler_runs = phase_ == Phase::handling;
  phase_ = Phase::closed;
  disarm();
  // The handler's thread may be writing to the socket: it is closed once the handler hands back.
  if (!handler_runs) close_socket();
}

void Connection::close_socket() {
  error_code ignored;
  socket_.close(ignored);
}

// Reads until the socket has nothing more or the bytes are enough for now. The reactor wakes only for
// new bytes, so a read always comes first and the wait only once the socket is empty.
void Connection::read() {
  std::vector<char>& buffer = read_buffer();
  while (phase_ != Phase::closed) {
    error_code error;
    const std::size_t n = socket_.read_some(asio::buffer(buffer), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      wait_readable();
      return;
    }
    if (error) {
      close();  // the peer closed or reset the connection
      return;
    }
    // Bytes that arrive after the last reply are thrown away, until the peer closes or the linger
    // timer runs out.
    if (phase_ == Phase::lingering) continue;
    // Reading stops while a request is handled or a reply is written, so a client that sends ahead
    // fills the socket's buffer and not our memory. written() leads back to reading.
    if (!take(std::string_view(buffer.data(), n))) return;
  }
}

void Connection::wait_readable() {
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& error) {
    // The connection may have been closed while this callback was queued.
    if (self->phase_ == Phase::closed) return;
    if (error) {
      self->close();
      return;
    }
    self->read();
  });
}

bool Connection::take(std::string_view bytes) {
  // The first byte after a pause ends the keep-alive wait, and from here the head timeout applies.
  if (phase_ == Phase::idle) {
    phase_ = Phase::head;
    arm(core_.settings.head_timeout);
  }
  // With nothing left over, the reader works directly on the shared buffer and only the unused
  // tail is copied: of 100 bytes with 80 used, 20 are kept. Otherwise the new bytes are joined to
  // the old ones first.
  if (pending_.empty()) {
    const std::size_t used = advance(bytes);
    pending_.assign(bytes.substr(used));
  } else {
    pending_.append(bytes);
    const std::size_t used = advance(pending_);
    pending_.erase(0, used);
  }
  return wants_bytes();
}

// Returns how many bytes were used and leaves removing them to the caller, because the input may
// be a view of pending_ itself.
std::size_t Connection::advance(std::string_view input) {
  std::size_t used = 0;
  for (;;) {
    used += reader_.feed(input.substr(used));
    switch (reader_.state()) {
      case RequestReader::State::head:
        return used;
      case RequestReader::State::refused:
        refuse();
        return used;
      case RequestReader::State::body:
        // The head was dealt with in an earlier round, so the reader simply needs more of the
        // body.
        if (head_checked_) return used;
        if (!check_head()) return used;
        // Goes round again, since the same input may already hold part or all of the body.
        continue;
      case RequestReader::State::done:
        // A request without a body gets here without passing the body state, so its head is still
        // unchecked.
        if (!head_checked_ && !check_head()) return used;
        dispatch();
        // Whatever follows the request stays unread for next_request.
        return used;
    }
  }
}

// Runs once per request. False means that a write has begun, either a reply or "100 Continue", and
// that parsing must pause.
bool Connection::check_head() {
  head_checked_ = true;
  const Request& head = reader_.request();
  head_only_ = head.method == kHead;
  keep_alive_ = head.keep_alive;
  http10_ = head.version < kHttp11;
  if (reader_.state() == RequestReader::State::body) {
    phase_ = Phase::body;
    arm(core_.settings.body_timeout);
  }
  if (core_.service.screen) screened_ = core_.service.screen(head);
  if (screened_) {
    // A client waiting for "100 Continue" may send its body or not: only an end makes it clear.
    if (reader_.body_over_limit() || reader_.expects_continue()) {
      respond(std::move(*screened_), true);
      return false;
    }
    // Reading and dropping the body keeps the connection usable for another request; dispatch
    // sends the screened reply once the body has ended.
    reader_.drop_body();
    return true;
  }
  if (reader_.body_over_limit()) {
    respond(core_.service.body_too_large, true);
    return false;
  }
  if (reader_.expects_continue()) {
    send_continue();
    return false;
  }
  return true;
}

void Connection::dispatch() {
  if (screened_) {
    Reply reply = std::move(*screened_);
    screened_.reset();
    respond(std::move(reply), !keep_alive_);
    return;
  }
  // Set before the hand-over, so that a close from now on leaves the socket open until the handler
  // is done.
  phase_ = Phase::handling;
  // No timer runs while the handler works, so a slow handler does not get its connection closed.
  disarm();
  core_.handlers->submit([self = shared_from_this(), request = std::move(reader_.request())] {
    Reply reply;
    try {
      reply = self->core_.service.handle(request);
    } catch (...) {
      // The service answers its own failures; this only keeps the connection's order.
      reply = plain_text(status::internal_error, kHandlerFailed);
    }
    self->send_from_handler(std::move(reply));
  });
}

// On the handler's thread. The I/O thread leaves the socket alone while the handler runs (a close
// meanwhile waits until this hands back), so the reply goes out from here at once instead of after
// the I/O thread woke; the I/O thread then writes whatever the socket did not take.
void Connection::send_from_handler(Reply reply) {
  Outgoing outgoing = prepare(std::move(reply), !keep_alive_);
  const auto buffers = outgoing.buffers(head_only_);
  std::array<iovec, 2> vectors{};
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    // iovec has no const pointer, but sendmsg only reads through it.
    vectors[i].iov_base = const_cast<void*>(buffers[i].data());
    vectors[i].iov_len = buffers[i].size();
  }
  msghdr message{};
  message.msg_iov = vectors.data();
  message.msg_iovlen = vectors.size();
  ssize_t sent = 0;
  do {
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE, and MSG_DONTWAIT
    // keeps a slow client from blocking the handler's thread.
    sent = ::sendmsg(socket_.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  // A full socket is no failure: nothing counts as sent and the I/O thread writes the whole reply.
  const bool failed = sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
  const std::size_t done = sent > 0 ? static_cast<std::size_t>(sent) : 0;
  asio::post(io_, [self = shared_from_this(), outgoing = std::move(outgoing), done, failed]() mutable {
    self->handed_back(std::move(outgoing), done, failed);
  });
}

void Connection::handed_back(Outgoing outgoing, std::size_t done, bool failed) {
  if (phase_ == Phase::closed) {
    close_socket();  // put off while the handler ran
    return;
  }
  if (failed) {
    close();
    return;
  }
  outgoing_ = std::move(outgoing);
  write_from(done);
}

Connection::Outgoing Connection::prepare(Reply reply, bool close_after) const {
  Outgoing outgoing{std::move(reply), {}, close_after};
  // The second option is set only for an HTTP/1.0 client whose connection stays open.
  outgoing.head = reply_head(outgoing.reply, HeadOptions{close_after, http10_ && keep_alive_ && !close_after});
  return outgoing;
}

std::array<asio::const_buffer, 2> Connection::Outgoing::buffers(bool head_only) const {
  // For HEAD the second buffer is empty, while the head is still built from the complete reply.
  return {asio::buffer(head), head_only ? asio::const_buffer() : asio::buffer(reply.body)};
}

void Connection::refuse() {
  head_only_ = false;
  switch (reader_.refusal()) {
    case Refusal::head_too_large:
      respond(plain_text(status::header_fields_too_large, kHeadTooLarge), true);
      return;
    case Refusal::body_too_large:
      // The screen's answer takes precedence also when the body proves too large only while it is
      // being read.
      if (screened_) {
        Reply reply = std::move(*screened_);
        screened_.reset();
        respond(std::move(reply), true);
      } else {
        respond(core_.service.body_too_large, true);
      }
      return;
    case Refusal::bad_framing:
    case Refusal::none:
      break;
  }
  respond(plain_text(status::bad_request, fmt::format(kBadFraming, reader_.refusal_text())), true);
}

void Connection::respond(Reply reply, bool close_after) {
  if (phase_ == Phase::closed) return;
  outgoing_ = prepare(std::move(reply), close_after);
  write_from(0);
}

void Connection::write_from(std::size_t done) {
  phase_ = Phase::writing;
  close_after_ = outgoing_.close_after;
  // Taken afresh from outgoing_, as moving the strings can change where their bytes lie. outgoing_
  // must then stay untouched until the write has ended.
  auto rest = outgoing_.buffers(head_only_);
  // The handler's thread may have sent everything, and then neither a write nor a timer is needed.
  if (done == asio::buffer_size(rest)) {
    written({});
    return;
  }
  // Skips what was sent: with a head of 120 bytes, a body of 500 and 150 done, the head is used up
  // and 470 bytes of the body remain.
  for (auto& buffer : rest) {
    const std::size_t skipped = std::min(done, buffer.size());
    buffer += skipped;
    done -= skipped;
  }
  arm(core_.settings.write_timeout);
  asio::async_write(socket_, rest, [self = shared_from_this()](const error_code& error, std::size_t) { self->written(error); });
}

void Connection::send_continue() {
  phase_ = Phase::writing;
  // Tells written() that this was no reply, so that it goes on to the body instead of the next
  // request.
  continuing_ = true;
  arm(core_.settings.write_timeout);
  asio::async_write(socket_, asio::buffer(kContinueHead),
                    [self = shared_from_this()](const error_code& error, std::size_t) { self->written(error); });
}

void Connection::written(const error_code& error) {
  if (phase_ == Phase::closed) return;
  if (error) {
    close();
    return;
  }
  if (continuing_) {
    continuing_ = false;
    phase_ = Phase::body;
    arm(core_.settings.body_timeout);
    resume();
    return;
  }
  // Frees the reply at once, so it does not take up memory while the connection waits.
  outgoing_ = Outgoing{};
  if (close_after_) {
    linger();
    return;
  }
  next_request();
}

void Connection::next_request() {
  // The reader and the flags of the old request are reset before any pending bytes are fed in.
  reader_.restart();
  head_checked_ = false;
  screened_.reset();
  head_only_ = false;
  keep_alive_ = true;
  http10_ = false;
  if (pending_.empty()) {
    phase_ = Phase::idle;
    pending_.shrink_to_fit();
    arm(core_.settings.keep_alive_timeout);
    read();
    return;
  }
  // A pipelined request is already here.
  phase_ = Phase::head;
  arm(core_.settings.head_timeout);
  resume();
}

void Connection::resume() {
  // Bytes already taken from the socket will not wake the reactor again, so they are used before
  // the next read.
  const std::size_t used = advance(pending_);
  pending_.erase(0, used);
  if (wants_bytes()) read();
}

void Connection::linger() {
  phase_ = Phase::lingering;
  pending_.clear();
  pending_.shrink_to_fit();
  error_code ignored;
  // Only the sending side is shut. Closing with unread input can make TCP send a reset, which may
  // cost the client the end of the reply.
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  arm(core_.settings.linger_timeout);
  read();
}

void Connection::arm(std::chrono::milliseconds limit) {
  const std::uint64_t generation = ++deadline_generation_;
  deadline_.expires_after(limit);
  deadline_.async_wait([self = shared_from_this(), generation](const error_code& error) {
    // Re-arming cancels the earlier wait, but a callback already queued can still arrive without
    // an error. If it carries 5 and the counter stands at 6, it is ignored.
    if (error || generation != self->deadline_generation_) return;
    self->close();
  });
}

void Connection::disarm() {
  // Raised for the same reason: cancelling does not recall a callback that is already queued.
  ++deadline_generation_;
  deadline_.cancel();
}

}  // namespace qbh::http_server::detail
