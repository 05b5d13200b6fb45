/*
 * Drives a WireGuard adapter through connecting and disconnecting, and reports progress as named
 * events. A connect builds the adapter's configuration from the registration and the key pair,
 * replaces a leftover adapter, polls for a handshake and then stores the tunnel record; a
 * disconnect undoes this. The key pair has to be set before connecting, and the event handler
 * before an event can be delivered. The interface mutex is held around adapter calls and released
 * while the handshake loop sleeps; the state, tunnel record and start time are not covered by it.
 */
#include "wireguard/client.hpp"

#include "core/json_decode.hpp"
#include "core/log.hpp"
#include "core/task_runtime.hpp"

namespace qbh::wireguard {

namespace {

constexpr auto kTarget = log::targets::kWireguardClient;

constexpr const char* kAddressSuffix = "/32";
constexpr double kBytesPerMegabyte = 1048576.0;

constexpr const char* kStaleInterface =
    "[WgClient] Interface still active from previous connection, destroying before reconnect";
constexpr const char* kHandshakeDone = "WireGuard handshake completed after {}ms (age={}s)";
constexpr const char* kNoHandshake =
    "WireGuard handshake did not complete within {}ms - tunnel may not be working. Proceeding anyway; stats loop will "
    "detect and trigger reconnect if needed.";
constexpr const char* kStaleOnDisconnect = "[WgClient] Cleaning up stale interface during disconnect";
constexpr const char* kStatsBusy = "[WgClient] stats() - try_lock failed, returning defaults";
constexpr const char* kStatsReading = "[WgClient] stats() - rx: {} bytes, tx: {} bytes";
constexpr const char* kNoHandle = "[WgClient] Cannot emit '{}': app_handle is None";
constexpr const char* kEmitFailed = "[WgClient] Failed to emit event '{}': {}";
constexpr const char* kEmitSkipped = "[WgClient] emit_stats_with_players skipped - state is {}";
constexpr const char* kEmittingStats =
    "[WgClient] Emitting stats: players={}, rx={} bytes ({:.2f} MB), tx={} bytes ({:.2f} MB), uptime={}s";
constexpr const char* kStaleDisconnect = "[WgClient] Emitting stale disconnect - WireGuard handshake expired";

// The host part of an endpoint as it is written: a bracketed IPv6 address with its brackets (they
// stay in the players' address), else everything before the first colon.
std::string relay_host(const std::string& endpoint) {
  if (endpoint.starts_with('[')) {
    // "[2001:db8::1]:51820" gives "[2001:db8::1]". Without a closing bracket the text falls
    // through to the cut at the first colon.
    if (const auto close = endpoint.find(']'); close != std::string::npos) return endpoint.substr(0, close + 1);
  }
  // With no colon, find returns npos and substr keeps the whole text. ":51820" gives an empty
  // host, which connect replaces with the fallback.
  return endpoint.substr(0, endpoint.find(':'));
}

Json tunnel_stats(const WgStats& reading, std::uint32_t players, std::uint64_t uptime) {
  Json stats = Json::object();
  stats["connected"] = true;
  stats["uptimeSeconds"] = uptime;
  stats["bytesSent"] = reading.tx_bytes;
  stats["bytesReceived"] = reading.rx_bytes;
  // The reading is not consulted for packet counts or latency, so these fields are constant zeros
  // and not measurements.
  stats["packetsSent"] = 0;
  stats["packetsReceived"] = 0;
  stats["playersOnline"] = players;
  stats["latencyMs"] = 0;
  // A megabyte here is 1024 * 1024 bytes: 1572864 received bytes are shown as 1.5.
  stats["dataInMb"] = static_cast<double>(reading.rx_bytes) / kBytesPerMegabyte;
  stats["dataOutMb"] = static_cast<double>(reading.tx_bytes) / kBytesPerMegabyte;
  return stats;
}

}  // namespace

std::string_view display_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::disconnected:
      return "Disconnected";
    case ConnectionState::connecting:
      return "Connecting";
    case ConnectionState::connected:
      return "Connected";
    case ConnectionState::disconnecting:
      return "Disconnecting";
    case ConnectionState::error:
      return "Error";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "Error";
}

Json TunnelInfo::to_json() const {
  Json info = Json::object();
  info["connectAddress"] = connect_address;
  info["tunnelId"] = tunnel_id;
  info["subdomain"] = subdomain;
  info["playerPort"] = player_port;
  info["assignedIp"] = assigned_ip;
  return info;
}

WgClient::WgClient(std::unique_ptr<WgInterface> interface, SteadyClock clock)
    : interface_(std::move(interface)), clock_(std::move(clock)) {}

std::uint64_t WgClient::uptime_secs() const {
  if (!connected_at_) return 0;
  // The cast truncates, so 1999 ms counts as 1 second. A negative difference from an injected
  // clock becomes 0, because converting it to unsigned would give a huge uptime.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_() - *connected_at_).count();
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

WgStats WgClient::stats() {
  // Trying the lock keeps a reading from waiting behind adapter creation or removal. The caller
  // gets a default reading when the lock is taken and can tell the two apart only by the log.
  std::unique_lock held(interface_mutex_, std::try_to_lock);
  if (!held) {
    log::warn(kTarget, kStatsBusy);
    return {};
  }
  const WgStats reading = interface_->query_stats();
  log::debug(kTarget, kStatsReading, reading.rx_bytes, reading.tx_bytes);
  return reading;
}

void WgClient::send(std::string_view event, const Json& payload) {
  if (!app_handle) {
    log::warn(kTarget, kNoHandle, event);
    return;
  }
  // A failed delivery ends here as a warning, so state changes around an event go ahead whether or
  // not it arrived.
  if (auto sent = app_handle(event, payload); !sent) log::warn(kTarget, kEmitFailed, event, sent.error());
}

void WgClient::emit(std::string_view event) { send(event, Json(nullptr)); }

void WgClient::emit_text(std::string_view event, const std::string& text) { send(event, Json(text)); }

void WgClient::emit_stats_with_players(const WgStats& reading, std::uint32_t players) {
  if (state_ != ConnectionState::connected) {
    log::debug(kTarget, kEmitSkipped, display_name(state_));
    return;
  }
  const std::uint64_t uptime = uptime_secs();
  const Json stats = tunnel_stats(reading, players, uptime);
  log::debug(kTarget, kEmittingStats, players, reading.rx_bytes, stats["dataInMb"].get<double>(), reading.tx_bytes,
             stats["dataOutMb"].get<double>(), uptime);
  send(events::kStats, stats);
}

void WgClient::close_open_adapter() {
  // The callers already hold interface_mutex_, which is not recursive; locking it again here would
  // deadlock.
  interface_->close_wg_adapter();
  interface_->reset();
}

Result<TunnelInfo> WgClient::connect(const TunnelRegistrationResponse& registration, const std::string& subdomain,
                                     const std::stop_token& stop) {
  // Only the connected state is turned away, so a connect after an error starts over from
  // connecting.
  if (state_ == ConnectionState::connected) return make_error(kAlreadyConnected);
  state_ = ConnectionState::connecting;
  emit(events::kConnecting);
  if (!key_pair) return make_error(kKeysNotInitialized);

  WgInterfaceConfig config;
  config.private_key = key_pair->private_key;
  config.peer_public_key = registration.relay_public_key;
  config.endpoint = registration.relay_endpoint;
  config.address = registration.assigned_ip + kAddressSuffix;
  config.persistent_keepalive = constants.persistent_keepalive;
  config.mtu = constants.mtu;

  {
    // One lock spans the check, the removal and the creation, so no other holder of it can see the
    // adapter between those steps. The scope ends before the handshake wait.
    std::lock_guard held(interface_mutex_);
    if (interface_->state() == WgInterfaceState::connected) {
      log::warn(kTarget, kStaleInterface);
      close_open_adapter();
    }
    if (auto created = interface_->create_wg_interface(config); !created) {
      // The state changes before the event goes out, and the adapter's own error text is both the
      // event's payload and the returned error.
      state_ = ConnectionState::error;
      emit_text(events::kError, created.error());
      return std::move(created).take_error();
    }
  }

  bool handshake = false;
  std::chrono::milliseconds elapsed{0};
  // Elapsed time is the sum of the poll intervals, not a clock reading, so time spent querying is
  // not counted. With a 5000 ms wait and a 500 ms poll there are at most ten readings, the first
  // after 500 ms.
  while (elapsed < timings.handshake_wait) {
    if (!tasks::sleep_for(stop, timings.handshake_poll)) break;
    elapsed += timings.handshake_poll;
    WgStats reading;
    {
      // Locked for one reading at a time, which leaves the adapter available to stats() during the
      // sleeps.
      std::lock_guard held(interface_mutex_);
      reading = interface_->query_stats();
    }
    if (reading.has_handshake) {
      log::info(kTarget, kHandshakeDone, elapsed.count(), reading.handshake_age_secs);
      handshake = true;
      break;
    }
  }
  // A missing handshake is not a failure: after a timeout or a stop request the connect still
  // completes and returns the tunnel record.
  if (!handshake) log::warn(kTarget, kNoHandshake, timings.handshake_wait.count());

  std::string host = relay_host(registration.relay_endpoint);
  if (host.empty()) host = constants.fallback_relay_host;
  TunnelInfo info;
  info.connect_address = fmt::format("{}:{}", host, registration.player_port);
  info.tunnel_id = registration.tunnel_id;
  info.subdomain = subdomain;
  info.player_port = registration.player_port;
  info.assigned_ip = registration.assigned_ip;

  tunnel_info_ = info;
  // Uptime starts here, after the handshake wait, so the wait is not part of it. The record, start
  // time and state are all in place before the connected event is sent.
  connected_at_ = clock_();
  state_ = ConnectionState::connected;
  emit_text(events::kConnected, info.connect_address);
  return info;
}

Result<void> WgClient::disconnect() {
  // After stale_disconnect the state is already disconnected while the adapter may still be up.
  // This branch removes it without sending a second disconnected event.
  if (state_ == ConnectionState::disconnected) {
    std::lock_guard held(interface_mutex_);
    if (interface_->state() == WgInterfaceState::connected) {
      log::info(kTarget, kStaleOnDisconnect);
      close_open_adapter();
    }
    return success();
  }
  // The flag is cleared before waiting for the interface lock, so a loop watching it can see the
  // stop while the adapter is still being closed.
  stats_loop_running.store(false);
  state_ = ConnectionState::disconnecting;
  {
    std::lock_guard held(interface_mutex_);
    if (interface_->state() == WgInterfaceState::connected) close_open_adapter();
  }
  tunnel_info_.reset();
  connected_at_.reset();
  state_ = ConnectionState::disconnected;
  emit(events::kDisconnected);
  return success();
}

void WgClient::stale_disconnect() {
  // The interface is deliberately untouched, so this reset neither takes the interface lock nor
  // waits for adapter removal.
  log::warn(kTarget, kStaleDisconnect);
  stats_loop_running.store(false);
  tunnel_info_.reset();
  connected_at_.reset();
  state_ = ConnectionState::disconnected;
  emit(events::kDisconnected);
}

}  // namespace qbh::wireguard
