#pragma once
// The host's WireGuard adapter as the tunnel client sees it: four operations (create, close, read the
// figures, and the teardown when the adapter object goes) over a name, a state and the configuration
// of the last successful creation. The Linux adapter implements them with our network helper; tests
// script them.
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::wireguard {

inline constexpr const char* kAdapterName = "QuillBarrow";
inline constexpr const char* kTunnelNetwork = "10.100.0.0/16";
inline constexpr std::uint16_t kDefaultMtu = 1400;

struct WgInterfaceConfig {
  std::string private_key;      // base64
  std::string peer_public_key;  // the relay's, base64
  std::string endpoint;         // the relay's, "host:port"
  std::string address;          // CIDR; the client passes the assigned address with /32
  std::optional<std::uint16_t> persistent_keepalive;
  std::optional<std::uint16_t> mtu;
};

// One reading of traffic and handshake; all zero and false is the default reading.
struct WgStats {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t handshake_age_secs = 0;
  bool has_handshake = false;

  bool operator==(const WgStats&) const = default;
};

enum class WgInterfaceState { down, connected };
std::string_view display_name(WgInterfaceState state);

class WgInterface {
 public:
  // The teardown: an implementation removes its route and takes its adapter down when it goes.
  virtual ~WgInterface() = default;

  // On success the adapter is up and the state is `connected`.
  virtual Result<void> create_wg_interface(const WgInterfaceConfig& config) = 0;
  // Takes the adapter down and closes it; reports no failure. State and configuration stay as they
  // are: the tunnel client resets them after it (reset()).
  virtual void close_wg_adapter() = 0;
  // Never fails: without an adapter it answers the default reading.
  virtual WgStats query_stats() = 0;

  const std::string& name() const { return name_; }
  WgInterfaceState state() const { return state_; }
  const std::optional<WgInterfaceConfig>& config() const { return config_; }
  // What the tunnel client does after closing the adapter.
  void reset() {
    state_ = WgInterfaceState::down;
    config_.reset();
  }

 protected:
  void set_state(WgInterfaceState state) { state_ = state; }
  void set_config(WgInterfaceConfig config) { config_ = std::move(config); }

 private:
  std::string name_ = kAdapterName;
  WgInterfaceState state_ = WgInterfaceState::down;
  std::optional<WgInterfaceConfig> config_;
};

// Canonical padded base64 of exactly 32 bytes; `label` names the key in the error text.
Result<void> validate_wg_key(std::string_view text, std::string_view label);

// The endpoint as a literal socket address ("1.2.3.4:51820" or "[::1]:51820"): a literal as given,
// a host name through the system's resolver, its first address of any family.
Result<std::string> resolve_endpoint(std::string_view endpoint);

// An IP network "address/prefix" (IPv4 or IPv6) with a prefix inside the family's width.
Result<void> parse_ip_network(std::string_view text);

}  // namespace qbh::wireguard
