#pragma once
// The tunnel client: the connection state machine over the adapter, the connect and disconnect
// procedures and the events that tell the interface what happened. One client lives for the whole
// run inside a SharedWgClient; every member is used with that owner's mutex held, except
// `stats_loop_running` (atomic) and the adapter, which has a lock of its own so that a connect can
// let go of it between its handshake readings.
#include "core/json.hpp"
#include "core/result.hpp"
#include "relay/tunnel_records.hpp"
#include "wireguard/interface.hpp"
#include "wireguard/keys.hpp"
#include "wireguard/tunnel_timings.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace qbh::wireguard {

namespace events {
inline constexpr const char* kConnecting = "tunnel-connecting";
inline constexpr const char* kConnected = "tunnel-connected";
inline constexpr const char* kError = "tunnel-error";
inline constexpr const char* kDisconnected = "tunnel-disconnected";
inline constexpr const char* kStats = "tunnel-stats";
}  // namespace events

inline constexpr const char* kAlreadyConnected = "Already connected";
inline constexpr const char* kKeysNotInitialized = "Keys not initialized";

enum class ConnectionState : std::uint8_t { disconnected = 0, connecting = 1, connected = 2, disconnecting = 3, error = 4 };
std::string_view display_name(ConnectionState state);

// The relay's WireGuard registration, passed on by the interface unchanged: the relay client's record.
using TunnelRegistrationResponse = api::WireGuardRegistrationResponse;

struct TunnelInfo {
  std::string connect_address;
  std::string tunnel_id;
  std::string subdomain;
  std::uint16_t player_port = 0;
  std::string assigned_ip;

  Json to_json() const;
};

// Sends a named event to the interface; null is the payload of an event that carries none.
using EventEmitter = std::function<Result<void>(std::string_view event, const Json& payload)>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct ClientConstants {
  std::uint16_t persistent_keepalive = 25;
  std::uint16_t mtu = kDefaultMtu;
  // The players' host when the registration's endpoint has an empty host part. An adapter refuses
  // such an endpoint before the connect gets this far, so only a scripted adapter ever reaches it.
  std::string fallback_relay_host = "api.quillbarrow.host";
};

class WgClient {
 public:
  explicit WgClient(std::unique_ptr<WgInterface> interface, SteadyClock clock = std::chrono::steady_clock::now);
  WgClient(const WgClient&) = delete;
  WgClient& operator=(const WgClient&) = delete;

  std::optional<WgKeyPair> key_pair;
  // Absent until the tunnel is initialised.
  EventEmitter app_handle;
  std::atomic<bool> stats_loop_running{false};
  TunnelTimings timings;
  ClientConstants constants;

  ConnectionState state() const { return state_; }
  void set_state(ConnectionState state) { state_ = state; }
  std::optional<TunnelInfo> tunnel_info() const { return tunnel_info_; }
  // Whole seconds since the connect finished; 0 while not connected.
  std::uint64_t uptime_secs() const;
  const WgInterface& interface() const { return *interface_; }

  // The adapter's reading; the default reading when the adapter is busy.
  WgStats stats();
  void emit(std::string_view event);
  void emit_text(std::string_view event, const std::string& text);
  // "tunnel-stats" from a reading and the player count, only while connected.
  void emit_stats_with_players(const WgStats& reading, std::uint32_t players);

  // The connect holds the caller's lock throughout, handshake wait included; a stop request only
  // cuts that wait short.
  Result<TunnelInfo> connect(const TunnelRegistrationResponse& registration, const std::string& subdomain,
                             const std::stop_token& stop = {});
  Result<void> disconnect();
  // The watchdog's reset: the client forgets the connection and tells the interface, but the adapter
  // stays up until the next connect or disconnect takes it down.
  void stale_disconnect();

 private:
  // Event problems are logged and never reach the caller.
  void send(std::string_view event, const Json& payload);
  // Closes an adapter that is still up; the caller holds the interface lock.
  void close_open_adapter();

  std::unique_ptr<WgInterface> interface_;
  std::mutex interface_mutex_;
  SteadyClock clock_;
  ConnectionState state_ = ConnectionState::disconnected;
  std::optional<TunnelInfo> tunnel_info_;
  std::optional<std::chrono::steady_clock::time_point> connected_at_;
};

// The one client and the lock that serialises the commands, the statistics task and the exit
// clean-up; each of those holds the owner on its own.
struct SharedWgClient {
  explicit SharedWgClient(std::unique_ptr<WgInterface> interface, SteadyClock clock = std::chrono::steady_clock::now)
      : client(std::move(interface), std::move(clock)) {}
  std::timed_mutex mutex;
  WgClient client;
};

}  // namespace qbh::wireguard
