/*
 * Keeps a Discord gateway session going across successive WebSocket connections. The run loop
 * picks an address, lets connect_once drive a single connection to its end on the same thread, and
 * turns the reported end into a resume, a fresh Identify or a return. Connections share one state
 * block, and the session in it decides whether the next connection sends Resume or Identify, so
 * clearing it is how the loop asks for a new session. The remaining public calls may come from
 * other threads; they reach the live connection by posting to the io_context, under the mutex that
 * guards the pointer to it.
 */
#include "discord/gateway_client.hpp"

#include "core/log.hpp"
#include "core/random.hpp"
#include "core/task_runtime.hpp"
#include "discord/endpoint.hpp"
#include "discord/gateway_connection.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace qbh::discord {

using namespace qbh::net;
using gateway::ConnectionEnd;
using gateway::EndKind;

namespace {
constexpr std::string_view kLogTarget = "quillbarrow_host_lib::discord::gateway";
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
  ConnectionEnd connect_once(const std::string& url);

  std::shared_ptr<Rest> rest;
  asio::io_context io;
  asio::ssl::context tls;
  gateway::Shared shared;
  std::stop_source stop;
  // Held both while a stop is requested and while a new connection is published. Whichever comes
  // first, either connect_once sees the stop or shutdown sees the connection to close.
  std::mutex current_mutex;
  std::shared_ptr<gateway::Connection> current;
  std::string base_url;  // the address that Identify connects to, once known
};

// Loops because the number of starts left must be read anew after each wait. A stop during the
// wait gives an empty string and no error, so the caller has to check for the stop before using
// the result.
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
      // A configured address wins over Discord's, yet the request above is still needed for the
      // start limit. Remembering the result is what later permits a resume.
      base_url = gateway_connect_url(shared.options.gateway_url.empty() ? gateway->url : shared.options.gateway_url);
      return base_url;
    }
    // The run loop recognises this error by its opening words, so the two texts must change
    // together. Minutes are rounded up: 61000 ms is reported as 2.
    if (limit.reset_after > limits.max_session_start_wait) {
      return make_error("Discord allows no new gateway session for {} more minutes (session start limit of {} used up)",
                        std::chrono::ceil<std::chrono::minutes>(limit.reset_after).count(), limit.total);
    }
    log::warn(kLogTarget, "Session start limit used up; waiting {} ms", limit.reset_after.count());
    if (!tasks::sleep_for(stop.get_token(), limit.reset_after)) return std::string();
  }
}

// READY may have left no usable resume address. The base address then stands in, which is why the
// run loop resumes only when that is known.
std::string GatewayClient::Impl::address_for_resume() {
  if (shared.session.resume_url) return *shared.session.resume_url;
  return base_url;
}

ConnectionEnd GatewayClient::Impl::connect_once(const std::string& url) {
  auto endpoint = parse_endpoint(url, EndpointKind::gateway);
  if (!endpoint) return {EndKind::fatal, endpoint.error()};
  auto connection = gateway::open_connection(io, tls, shared, *endpoint);
  {
    const std::lock_guard lock(current_mutex);
    if (stop.stop_requested()) return {EndKind::stopped, {}};
    current = connection;
  }
  // The flag outlives a connection. Left set, it would make a failed connect look healthy to the
  // run loop, which would then retry without a pause.
  shared.reached_ready = false;
  // An io_context that has run out of work stays stopped, and the run below would return at once
  // without this.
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

// Final for this client: the stop source is never renewed, so a later run returns success without
// connecting.
void GatewayClient::shutdown() {
  const std::lock_guard lock(impl_->current_mutex);
  impl_->stop.request_stop();
  if (impl_->current) {
    // Posted, because the connection's state has no lock and belongs to the thread inside
    // io.run(). The captured pointer keeps the connection alive until the handler has run.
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
    // Stored before looking for a connection, so that with none at hand the next Identify still
    // carries it.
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
  // If the token was already triggered, shutdown runs right here and the loop leaves at its first
  // check.
  const std::stop_callback on_stop(stop, [this] { shutdown(); });
  const GatewayLimits& limits = impl.shared.options.limits;
  std::chrono::milliseconds backoff{0};
  std::chrono::milliseconds pause{0};
  // Both in a row: frames refused for their size, and resumes that never got to RESUMED.
  int oversize_refusals = 0;
  int failed_resumes = 0;
  const auto give_up_session = [&] {
    impl.shared.session.clear();
    oversize_refusals = 0;
    failed_resumes = 0;
  };
  for (;;) {
    if (pause.count() > 0 && !tasks::sleep_for(impl.stop.get_token(), pause)) return success();
    if (impl.stop.stop_requested()) return success();

    std::string url;
    const bool resuming = impl.shared.session.resumable() && !impl.base_url.empty();
    if (resuming) {
      url = impl.address_for_resume();
    } else {
      // The connection sends Resume whenever it finds a resumable session. Emptying it makes sure
      // that an Identify goes to the address fetched next.
      impl.shared.session.clear();
      auto address = impl.address_for_identify();
      if (!address) {
        if (impl.rest->client().token_refused()) return std::move(address).take_error();
        if (address.error().starts_with("Discord allows no new gateway session")) return std::move(address).take_error();
        log::warn(kLogTarget, "{}", address.error());
        // Doubling zero gives zero, which the clamp lifts to the first step. With a first step of
        // 1 s and a maximum of 5 s, the pauses run 1, 2, 4, 5, 5 s.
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
        give_up_session();
        const auto spread = limits.invalid_session_max - limits.invalid_session_min;
        // With bounds of 1000 and 5000 ms the spread is 4000, and a draw of 2500 waits 3500 ms.
        // Equal or reversed bounds wait exactly the minimum.
        pause = limits.invalid_session_min +
                std::chrono::milliseconds(spread.count() > 0 ? random::secure_uniform(static_cast<std::uint32_t>(spread.count())) : 0);
        break;
      }
      case EndKind::resume:
        // A connection that only got as far as a frame it could not take is no sign of health.
        if (was_ready && !end.frame_too_big) {
          backoff = std::chrono::milliseconds(0);
          pause = std::chrono::milliseconds(0);
        } else {
          backoff = std::clamp(backoff * 2, limits.backoff_first, limits.backoff_max);
          pause = backoff;
        }
        oversize_refusals = end.frame_too_big ? oversize_refusals + 1 : 0;
        // A failed Identify does not count, and reaching READY or RESUMED ends the streak. With a
        // limit of 3, the third failed resume in a row clears the session, so the next turn
        // identifies.
        failed_resumes = resuming && !was_ready ? failed_resumes + 1 : 0;
        if (oversize_refusals >= limits.oversize_refusals_before_new_session) {
          log::warn(kLogTarget, "Discord replays a gateway frame too large to read; starting a new session");
          give_up_session();
        } else if (failed_resumes >= limits.failed_resumes_before_new_session) {
          log::warn(kLogTarget, "{} resumes in a row failed; identifying anew at the gateway address", failed_resumes);
          give_up_session();
        }
        break;
    }
    log::info(kLogTarget, "Discord gateway connection ended ({}); reconnecting", end.text);
  }
}

}  // namespace qbh::discord
