/*
 * Runs the adapter as a conversation with one helper session, a request and a reply for each step.
 * Creation checks the configuration, starts the helper, then sends open, configure, address, up
 * and route; only then does the session move into adapter_, through which the MTU, firewall,
 * statistics and teardown requests go. Teardown deletes the route first and then empties adapter_,
 * while the state stays `connected` until reset(). Failures of the firewall step, the teardown and
 * the statistics are logged and not returned.
 */
#include "wireguard/linux_interface.hpp"

#include "core/log.hpp"
#include "platform/wg_helper/protocol.hpp"
#include "wireguard/wg_dump.hpp"

#include <chrono>

namespace qbh::wireguard {

namespace {

namespace helper = wg_helper;

constexpr auto kTarget = log::targets::kWireguardInterface;

constexpr const char* kAlreadyExists = "Interface already exists";
constexpr const char* kPrivateLabel = "private";
constexpr const char* kServerPublicLabel = "server public";
constexpr const char* kNotCidr = "Interface address should be in CIDR notation (e.g., 10.100.1.2/32)";
constexpr const char* kHelperMissing =
    "WireGuard helper not found. The app should include quillbarrow-wg-helper, but it appears to be missing. Please "
    "reinstall the application.";
constexpr const char* kHelperLoadFailed = "Failed to load quillbarrow-wg-helper from {}: {}";
constexpr const char* kReusing = "Reusing existing QuillBarrow WireGuard adapter";
constexpr const char* kCreating = "Creating new QuillBarrow WireGuard adapter";
constexpr const char* kCreateFailed = "Failed to create WireGuard adapter: {}";
constexpr const char* kConfigureFailed = "Failed to configure WireGuard interface: {}";
constexpr const char* kInvalidAddress = "Invalid interface address: {}";
constexpr const char* kAddressFailed = "Failed to set interface address: {}";
// The step names go inside kAddressFailed, which serves both steps: a refused route reads "Failed
// to set interface address: ip route replace: ...".
constexpr const char* kAddressStep = "ip address replace";
constexpr const char* kRouteStep = "ip route replace";
constexpr const char* kUpFailed = "Failed to bring up WireGuard interface: {}";
constexpr const char* kMtuNotRun = "Failed to run ip for MTU: {}";
constexpr const char* kMtuFailed = "Could not set MTU to {} on {}: {}";
constexpr const char* kMtuSet = "Set MTU to {} on {} interface";
constexpr const char* kFirewallRule = "QuillBarrow Allow All Inbound";
constexpr const char* kFirewallExists = "Firewall rule '{}' already exists";
constexpr const char* kFirewallCreated = "Created firewall rule '{}'";
constexpr const char* kFirewallNotRun =
    "Failed to run {} for firewall rule: {}. You may need to allow incoming connections on the QuillBarrow interface "
    "manually.";
constexpr const char* kFirewallFailed =
    "Could not create firewall rule '{}': {}. You may need to allow incoming connections on the QuillBarrow interface "
    "manually.";
constexpr const char* kNoFirewall = "No active firewall (firewalld or ufw) found; the {} interface needs no inbound rule";
constexpr const char* kRouteNotRun = "Failed to run route delete: {}";
// The network is written out here, so this text has to follow any change of kTunnelNetwork.
constexpr const char* kRouteRemoved = "Removed route 10.100.0.0/16";
constexpr const char* kRouteGone = "Route delete (may already be gone): {}";
constexpr const char* kNoAdapterForRoute = "the adapter is not open";
constexpr const char* kDownFailed = "Failed to bring down WireGuard adapter: {}";
constexpr const char* kDownFailedOnDrop = "Failed to bring down WireGuard adapter on drop: {}";
constexpr const char* kStatsNotConnected = "[WgInterface] stats() - not connected, state: {}";
constexpr const char* kStatsNoAdapter = "[WgInterface] query_stats - no adapter available";
constexpr const char* kStatsUnreadable = "[WgInterface] query_stats - could not read the adapter: {}";
constexpr const char* kPeerStats = "[WgInterface] Peer stats - rx: {}, tx: {}, handshake: {}";
constexpr const char* kStatsSummary =
    "[WgInterface] query_stats - peers: {}, rx: {}, tx: {}, handshake_age: {}s, has_handshake: {}";

// The helper's answer as a value: its error when the helper failed or refused.
Result<helper::HelperReply> checked(Result<helper::HelperReply> reply) {
  // Folds two failures into one: the call itself failed, or the helper answered with `ok` false.
  // Methods that must tell more cases apart, by `started` or `existed`, read the bare reply
  // instead.
  if (!reply) return reply;
  // The helper's text is an argument and not the format, so braces in it stay as they are.
  if (!reply->ok) return make_error("{}", reply->error);
  return reply;
}

Json address_request(const std::string& address) {
  Json request = helper::request(helper::ops::kAddress);
  request[helper::fields::kAddress] = address;
  return request;
}

std::uint64_t now_seconds() {
  // The system clock and not the steady one, because wg gives handshakes in seconds since the
  // epoch.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

LinuxWgInterface::LinuxWgInterface(HelperTimings timings) : timings_(timings) {}

// The route goes first, while adapter_ still holds the session that must carry the request;
// take_down empties it. After close_wg_adapter() there is no session left, and both calls end at
// their null checks.
LinuxWgInterface::~LinuxWgInterface() {
  remove_tunnel_route();
  take_down(kDownFailedOnDrop);
}

Result<void> LinuxWgInterface::create_wg_interface(const WgInterfaceConfig& config) {
  // Closing the adapter does not change the state, so a new creation is refused until reset() has
  // run.
  if (state() == WgInterfaceState::connected) return make_error(kAlreadyExists);
  // All checks down to the address stand before the helper starts, so a configuration they refuse
  // changes nothing on the host.
  if (auto valid = validate_wg_key(config.private_key, kPrivateLabel); !valid) return valid;
  if (auto valid = validate_wg_key(config.peer_public_key, kServerPublicLabel); !valid) return valid;
  // Only the failure matters here; the address found is dropped and the endpoint is resolved again
  // once the adapter is open.
  if (auto resolved = resolve_endpoint(config.endpoint); !resolved) return std::move(resolved).take_error();
  if (config.address.find('/') == std::string::npos) return make_error(kNotCidr);

  const auto program = locate_helper();
  if (!program) return make_error(kHelperMissing);
  auto started = HelperSession::start(*program, timings_);
  if (!started) return make_error(kHelperLoadFailed, program->string(), started.error());
  std::unique_ptr<HelperSession> session = std::move(*started);

  // The helper says whether it found the adapter or made it, so the line can only come after.
  auto opened = checked(session->call(helper::request(helper::ops::kOpen)));
  if (!opened) return make_error(kCreateFailed, opened.error());
  log::info(kTarget, "{}", opened->kind == helper::kinds::kExisting ? kReusing : kCreating);

  // From here on a failure closes the session, which removes the adapter again.
  auto endpoint = resolve_endpoint(config.endpoint);
  if (!endpoint) return std::move(endpoint).take_error();
  // The helper gets the resolved literal and not config.endpoint, so it has no host name to look
  // up.
  if (auto configured = configure(*session, config, *endpoint); !configured) return configured;
  if (auto network = parse_ip_network(config.address); !network) return make_error(kInvalidAddress, network.error());

  // The route goes on after the link is up: Linux refuses a route through a device that is down.
  if (auto addressed = checked(session->call(address_request(config.address))); !addressed) {
    return make_error(kAddressFailed, fmt::format("{}: {}", kAddressStep, addressed.error()));
  }
  if (auto up = checked(session->call(helper::request(helper::ops::kUp))); !up) return make_error(kUpFailed, up.error());
  if (auto routed = checked(session->call(helper::request(helper::ops::kRoute))); !routed) {
    return make_error(kAddressFailed, fmt::format("{}: {}", kRouteStep, routed.error()));
  }

  // The two methods called below talk through adapter_ and not through a parameter, so the session
  // must move before they run.
  adapter_ = std::move(session);
  set_state(WgInterfaceState::connected);
  if (auto mtu = set_interface_mtu(config.mtu.value_or(kDefaultMtu)); !mtu) return mtu;
  ensure_firewall_rule();
  // Stored last, so config() describes only a creation that went through every step.
  set_config(config);
  return success();
}

Result<void> LinuxWgInterface::configure(HelperSession& session, const WgInterfaceConfig& config,
                                         const std::string& endpoint) {
  // Works on the session it is given, because adapter_ is still empty at this point of the
  // creation.
  Json request = helper::request(helper::ops::kConfigure);
  request[helper::fields::kPrivateKey] = config.private_key;
  request[helper::fields::kPeerPublicKey] = config.peer_public_key;
  request[helper::fields::kEndpoint] = endpoint;
  // Without a value the field is left out altogether, which differs from sending 0.
  if (config.persistent_keepalive) request[helper::fields::kPersistentKeepalive] = *config.persistent_keepalive;
  auto configured = checked(session.call(request));
  if (!configured) return make_error(kConfigureFailed, configured.error());
  return success();
}

void LinuxWgInterface::close_wg_adapter() {
  remove_tunnel_route();
  take_down(kDownFailed);
}

void LinuxWgInterface::take_down(const char* failure_text) {
  // Moving the session out first leaves adapter_ empty whatever follows, so a second teardown
  // returns at the next line.
  std::unique_ptr<HelperSession> session = std::move(adapter_);
  if (!session) return;
  auto down = checked(session->call(helper::request(helper::ops::kDown)));
  // The text is a parameter, so fmt cannot check it at compile time; it may hold one placeholder
  // at most, for the error.
  if (!down) log::warn(kTarget, fmt::runtime(failure_text), down.error());
  // Runs after a failed `down` too, so the session is closed either way.
  session->close();
}

void LinuxWgInterface::remove_tunnel_route() {
  if (!adapter_) {
    log::debug(kTarget, kRouteGone, kNoAdapterForRoute);
    return;
  }
  auto reply = adapter_->call(helper::request(helper::ops::kRouteDelete));
  // Three outcomes: no reply or a command that never started, a route removed, and a command that
  // ran and was refused, which is taken as a route already gone. None of them stops the teardown.
  if (!reply || !reply->started) {
    log::debug(kTarget, kRouteNotRun, reply ? reply->error : reply.error());
  } else if (reply->ok) {
    log::info(kTarget, kRouteRemoved);
  } else {
    log::debug(kTarget, kRouteGone, reply->error);
  }
}

// Needs an open adapter_. Only a command that could not be run is an error and fails the creation;
// an MTU that was refused is logged as a warning and the creation goes on.
Result<void> LinuxWgInterface::set_interface_mtu(std::uint16_t mtu) {
  Json request = helper::request(helper::ops::kMtu);
  request[helper::fields::kMtu] = mtu;
  auto reply = adapter_->call(request);
  if (!reply) return make_error(kMtuNotRun, reply.error());
  if (!reply->started) return make_error(kMtuNotRun, reply->error);
  if (!reply->ok) {
    log::warn(kTarget, kMtuFailed, mtu, name(), reply->error);
  } else {
    log::info(kTarget, kMtuSet, mtu, name());
  }
  return success();
}

// Needs an open adapter_ and returns nothing: whatever happens to the rule, the connection stands
// and the log tells the user what may be left to do by hand.
void LinuxWgInterface::ensure_firewall_rule() {
  auto reply = adapter_->call(helper::request(helper::ops::kFirewall));
  if (!reply) {
    log::warn(kTarget, kFirewallNotRun, wg_helper::kHelperProgram, reply.error());
  } else if (reply->kind == helper::kinds::kNoFirewall) {
    log::info(kTarget, kNoFirewall, name());
  } else if (!reply->started) {
    // Here `kind` fills the place of the program that could not be run; in the branch without a
    // reply the helper's own name stands there.
    log::warn(kTarget, kFirewallNotRun, reply->kind, reply->error);
  } else if (!reply->ok) {
    log::warn(kTarget, kFirewallFailed, kFirewallRule, reply->error);
  } else if (reply->existed) {
    log::info(kTarget, kFirewallExists, kFirewallRule);
  } else {
    log::info(kTarget, kFirewallCreated, kFirewallRule);
  }
}

WgStats LinuxWgInterface::query_stats() {
  if (state() == WgInterfaceState::down) {
    log::debug(kTarget, kStatsNotConnected, display_name(state()));
    return {};
  }
  // Reached between close_wg_adapter() and reset(), when the state is still `connected` but the
  // session is gone.
  if (!adapter_) {
    log::warn(kTarget, kStatsNoAdapter);
    return {};
  }
  auto reply = checked(adapter_->call(helper::request(helper::ops::kStats)));
  if (!reply) {
    log::warn(kTarget, kStatsUnreadable, reply.error());
    return {};
  }
  // One line that does not parse refuses the whole dump, so the answer is the default reading and
  // not a partial sum.
  auto peers = parse_wg_dump(reply->output);
  if (!peers) {
    log::warn(kTarget, kStatsUnreadable, peers.error());
    return {};
  }
  for (const auto& peer : *peers) {
    log::log(log::Level::trace, kTarget, kPeerStats, peer.rx_bytes, peer.tx_bytes,
             peer.latest_handshake ? std::to_string(*peer.latest_handshake) : std::string("None"));
  }
  // The clock is read after the dump, so a handshake made just before the reading gets a small age
  // instead of counting as in the future.
  const WgStats stats = stats_from_peers(*peers, now_seconds());
  log::debug(kTarget, kStatsSummary, peers->size(), stats.rx_bytes, stats.tx_bytes, stats.handshake_age_secs,
             stats.has_handshake);
  return stats;
}

}  // namespace qbh::wireguard
