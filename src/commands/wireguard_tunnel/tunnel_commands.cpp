/*
 * Turns the page's tunnel commands into calls on the one shared client, with its mutex held around
 * each use. Commands that change something wait for the mutex and run as tasks; the read-outs only
 * try it and answer at once when it is taken. Connecting initialises the client on demand, so the
 * page needn't do that first, whereas reading the public key fails until it was done. At exit the
 * clean-up clears the statistics flag and disconnects under a single lock.
 */
#include "commands/wireguard_tunnel/tunnel_commands.hpp"

#include "commands/wireguard_tunnel/stats_loop.hpp"
#include "core/log.hpp"
#include "wireguard/keys.hpp"

#include <mutex>

namespace qbh::wireguard_tunnel {

namespace {

using wireguard::ConnectionState;
using wireguard::SharedWgClient;

constexpr auto kTarget = log::targets::kWireguardTunnel;
constexpr const char* kCleanupFailed = "WireGuard cleanup disconnect failed: {}";

SharedWgClient& shared_client(const app::AppHandle& app) { return *app.get<WireGuardTunnelState>().client; }

}  // namespace

Result<void> ensure_wg_initialized(const app::AppHandle& app) {
  auto& state = app.get<WireGuardTunnelState>();
  {
    // Released before the client's mutex is taken. Further down this mutex is locked inside the
    // client's, so holding it while waiting for the client here would reverse the order and could
    // deadlock.
    std::lock_guard held(state.initialized_mutex);
    if (state.initialized) return success();
  }
  auto& shared = *state.client;
  std::lock_guard held(shared.mutex);
  auto keys = wireguard::load_or_create_wg_keys(app.shell());
  // On failure the flag stays false, so the next call tries again.
  if (!keys) return std::move(keys).take_error();
  shared.client.key_pair = std::move(*keys);
  // The callback keeps a bare pointer, so the shell has to outlive the client's use of it.
  shell::Shell* shell = &app.shell();
  shared.client.app_handle = [shell](std::string_view event, const Json& payload) { return shell->emit(event, payload); };
  // Set last, so a caller that sees true finds the keys and the event channel in place.
  std::lock_guard flag(state.initialized_mutex);
  state.initialized = true;
  return success();
}

Result<std::string> wg_initialize(const app::AppHandle& app) {
  if (auto initialized = ensure_wg_initialized(app); !initialized) return std::move(initialized).take_error();
  auto& shared = shared_client(app);
  // ensure_wg_initialized takes this mutex itself, so it has to return before the lock here.
  std::lock_guard held(shared.mutex);
  if (!shared.client.key_pair) return make_error(kNoPublicKey);
  return shared.client.key_pair->public_key;
}

Result<std::string> wg_get_public_key(const app::AppHandle& app) {
  auto& shared = shared_client(app);
  std::unique_lock held(shared.mutex, std::try_to_lock);
  if (!held) return make_error(kClientBusy);
  if (!shared.client.key_pair) return make_error(kNotInitialized);
  return shared.client.key_pair->public_key;
}

Result<Json> wg_connect_tunnel(const app::AppHandle& app, const wireguard::TunnelRegistrationResponse& registration,
                               const std::string& subdomain) {
  if (auto initialized = ensure_wg_initialized(app); !initialized) return std::move(initialized).take_error();
  auto& shared = shared_client(app);
  std::lock_guard held(shared.mutex);
  auto info = shared.client.connect(registration, subdomain);
  if (!info) return std::move(info).take_error();
  return info->to_json();
}

Result<void> wg_disconnect_tunnel(const app::AppHandle& app) {
  auto& shared = shared_client(app);
  std::lock_guard held(shared.mutex);
  return shared.client.disconnect();
}

Result<bool> wg_is_connected(const app::AppHandle& app) {
  auto& shared = shared_client(app);
  std::unique_lock held(shared.mutex, std::try_to_lock);
  // A busy client reads as not connected, where the other two read-outs return an error.
  return held && shared.client.state() == ConnectionState::connected;
}

Result<Json> wg_get_tunnel_status(const app::AppHandle& app) {
  auto& shared = shared_client(app);
  std::unique_lock held(shared.mutex, std::try_to_lock);
  if (!held) return make_error(kClientBusy);
  const ConnectionState state = shared.client.state();
  const auto info = shared.client.tunnel_info();
  const wireguard::WgStats reading = shared.client.stats();
  const std::uint64_t uptime = shared.client.uptime_secs();
  // The readings above come from one locked stretch and so belong together; the JSON is built from
  // them without holding up other commands.
  held.unlock();

  Json status = Json::object();
  status["connected"] = state == ConnectionState::connected;
  // Without tunnel info the three members taken from it are null, not left out.
  status["connectAddress"] = info ? Json(info->connect_address) : Json(nullptr);
  status["assignedIp"] = info ? Json(info->assigned_ip) : Json(nullptr);
  status["playerPort"] = info ? Json(info->player_port) : Json(nullptr);
  status["rxBytes"] = reading.rx_bytes;
  status["txBytes"] = reading.tx_bytes;
  status["uptimeSeconds"] = uptime;
  return status;
}

void cleanup_wireguard(std::shared_ptr<SharedWgClient> shared) {
  {
    std::lock_guard held(shared->mutex);
    // Cleared in the same locked stretch as the disconnect, so the statistics loop can't run a
    // pass on the client between the two.
    shared->client.stats_loop_running.store(false);
    if (auto disconnected = shared->client.disconnect(); !disconnected) {
      log::warn(kTarget, kCleanupFailed, disconnected.error());
    }
  }
  // Comes after the lock's scope has closed: if this is the last owner, the mutex dies with the
  // client and must not be held any more.
  shared.reset();
}

void register_commands(app::CommandTable& table) {
  using app::Arg;
  using app::args;
  using app::Mode;
  table.add("wg_initialize", Mode::task, wg_initialize);
  table.add("wg_get_public_key", Mode::once, wg_get_public_key);
  table.add("wg_connect_tunnel", Mode::task,
            args(Arg<wireguard::TunnelRegistrationResponse>{"registration"}, Arg<std::string>{"subdomain"}),
            wg_connect_tunnel);
  table.add("wg_disconnect_tunnel", Mode::task, wg_disconnect_tunnel);
  table.add("wg_is_connected", Mode::once, wg_is_connected);
  table.add("wg_get_tunnel_status", Mode::once, wg_get_tunnel_status);
  table.add("wg_start_stats_loop", Mode::task, wg_start_stats_loop);
  table.add("wg_stop_stats_loop", Mode::task, wg_stop_stats_loop);
}

}  // namespace qbh::wireguard_tunnel
