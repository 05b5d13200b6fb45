/*
 * Turns one JSON request line into changes to a WireGuard adapter and answers with a reply.
 * handle_line parses the line, handle picks the operation, and the handlers check the request's
 * values before they run ip, wg or a firewall tool through HelperSystem. Opening comes first: it
 * sets opened_, which the operations other than close require, and userspace_, which decides
 * whether configure and stats use wg or the userspace control channel. finish() removes the
 * adapter and clears both flags, while closed_ records that a close request was handled.
 */
#include "platform/wg_helper/operations.hpp"

#include "core/json_decode.hpp"
#include "core/json_parse.hpp"
#include "platform/wg_helper/uapi.hpp"
#include "platform/wg_helper/validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace qbh::wg_helper {

namespace {

constexpr const char* kIp = "ip";
constexpr const char* kWg = "wg";
constexpr const char* kFirewallCmd = "firewall-cmd";
constexpr const char* kUfw = "ufw";
constexpr const char* kStdinPath = "/dev/stdin";
constexpr std::string_view kUfwActive = "Status: active";
constexpr std::string_view kUfwExisting = "Skipping adding existing rule";
constexpr std::string_view kFirewalldTrustedZone = "--zone=trusted";

constexpr const char* kNotOpen = "the adapter is not open";
constexpr const char* kUnknownRequest = "unknown request \"{}\"";
constexpr const char* kBadRequest = "the request is not valid: {}";

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// For requests turned down before anything was run or sent on their behalf; started = false is
// what tells them from failed().
HelperReply refused(std::string text) {
  HelperReply reply;
  reply.started = false;
  reply.error = std::move(text);
  return reply;
}

// The program ran (or the control socket was reached) and failed.
HelperReply failed(std::string text) {
  HelperReply reply;
  reply.error = std::move(text);
  return reply;
}

HelperReply succeeded(std::string_view kind = {}) {
  HelperReply reply;
  reply.ok = true;
  reply.kind = std::string(kind);
  return reply;
}

// The error text comes from the first source that has one: the start error if the program never
// ran, then its trimmed stderr, then a text such as "ip ended with exit code 2". Output is kept on
// failure too.
HelperReply from_run(const ProgramRun& ran, const std::string& program) {
  HelperReply reply;
  reply.started = ran.started;
  reply.ok = ran.succeeded();
  reply.output = ran.out;
  if (!ran.started) {
    reply.error = ran.start_error;
  } else if (!reply.ok) {
    reply.error = trim(ran.err);
    if (reply.error.empty()) reply.error = fmt::format("{} ended with exit code {}", program, ran.code);
  }
  return reply;
}

// The configuration `wg setconf` replaces the adapter's with: the key and one peer, no listen port.
std::string peer_configuration(const std::string& private_key, const std::string& peer_key, const std::string& endpoint,
                               std::optional<std::uint16_t> keepalive) {
  std::string text = fmt::format("[Interface]\nPrivateKey = {}\n\n[Peer]\nPublicKey = {}\nEndpoint = {}\n", private_key,
                                 peer_key, endpoint);
  // Without a keepalive the line is left out, and since setconf replaces the whole configuration,
  // an earlier interval does not survive.
  if (keepalive) text += fmt::format("PersistentKeepalive = {}\n", *keepalive);
  text += fmt::format("AllowedIPs = {}\n", kTunnelNetwork);
  return text;
}

// clear() alone only resets the length and would leave the characters in the buffer, so they are
// overwritten first.
void wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

}  // namespace

AdapterOperations::AdapterOperations(HelperSystem& system, std::string helper_path)
    : system_(system), helper_path_(std::move(helper_path)) {}

HelperReply AdapterOperations::handle_line(std::string_view line) {
  // Checked before parsing. The helper's read loop also passes an unfinished line here once it has
  // outgrown the limit, to get this reply before it stops.
  if (line.size() > kMaxLineBytes) return refused(fmt::format(kBadRequest, "it is too long"));
  json_parse::Options options;
  // With two "op" members in one request it would be unclear which one counts, so duplicates are
  // refused at any depth.
  options.duplicates = json_parse::DuplicateMembers::refuse_anywhere;
  auto parsed = json_parse::parse(line, options);
  if (!parsed) return refused(fmt::format(kBadRequest, parsed.error()));
  return handle(*parsed);
}

HelperReply AdapterOperations::handle(const Json& request) {
  json_decode::RecordReader reader(request, "HelperRequest");
  const auto op = reader.required<std::string>(fields::kOp);
  if (reader.error()) return refused(fmt::format(kBadRequest, reader.error()->message));

  // Handled ahead of the opened_ check, so closing succeeds even when no adapter was opened;
  // finish() then does nothing.
  if (op == ops::kClose) {
    finish();
    closed_ = true;
    return succeeded();
  }
  if (op == ops::kOpen) return open();
  // The final return treats whatever is left as stats, so a name added to this list needs its own
  // branch below. Testing it before opened_ also gets an unknown name reported as such while no
  // adapter is open.
  const bool known = op == ops::kConfigure || op == ops::kAddress || op == ops::kUp || op == ops::kRoute ||
                     op == ops::kMtu || op == ops::kFirewall || op == ops::kRouteDelete || op == ops::kDown ||
                     op == ops::kStats;
  if (!known) return refused(fmt::format(kUnknownRequest, op));
  if (!opened_) return refused(kNotOpen);

  if (op == ops::kConfigure) return configure(request);
  if (op == ops::kAddress) return address(request);
  if (op == ops::kMtu) return mtu(request);
  if (op == ops::kFirewall) return firewall();
  if (op == ops::kUp) return run({kIp, "link", "set", "dev", kInterfaceName, "up"});
  if (op == ops::kDown) return run({kIp, "link", "set", "dev", kInterfaceName, "down"});
  if (op == ops::kRoute) {
    // "replace" creates the route or changes the one in place, so a repeated request succeeds
    // where "add" would fail.
    return run({kIp, "route", "replace", kTunnelNetwork, "dev", kInterfaceName, "metric", kRouteMetric});
  }
  if (op == ops::kRouteDelete) return run({kIp, "route", "del", kTunnelNetwork, "dev", kInterfaceName});
  return stats();  // ops::kStats
}

// Both ways put a dump into reply.output, so the caller needn't know which implementation runs.
HelperReply AdapterOperations::stats() {
  if (!userspace_) return run({kWg, "show", kInterfaceName, "dump"});
  auto answered = system_.userspace_control(uapi::kGetRequest);
  if (!answered) return failed(answered.error());
  auto dump = uapi::dump_from_get_reply(*answered);
  if (!dump) return failed(dump.error());
  HelperReply reply = succeeded();
  reply.output = std::move(*dump);
  return reply;
}

HelperReply AdapterOperations::open() {
  if (!system_.has_net_admin()) return refused(fmt::format(kMissingRight, helper_path_, helper_path_));
  const ProgramRun shown = system_.run({kIp, "link", "show", "dev", kInterfaceName});
  // A non-zero exit is taken to mean that there is no such adapter. If ip can't be started at all,
  // no later step could work either, so that error is the answer.
  if (!shown.started) return from_run(shown, kIp);
  if (shown.succeeded()) {
    // Left from an earlier run: taken down and configured anew.
    (void)system_.run({kIp, "link", "set", "dev", kInterfaceName, "down"});
    // From here on finish() deletes this adapter too, although this run did not create it.
    opened_ = true;
    return succeeded(kinds::kExisting);
  }
  // As wg-quick chooses: the kernel's implementation when it has one, else the userspace one.
  const ProgramRun added = system_.run({kIp, "link", "add", "dev", kInterfaceName, "type", "wireguard"});
  if (added.succeeded()) {
    opened_ = true;
    return succeeded(kinds::kKernel);
  }
  // Reached whenever "link add" fails, whatever the cause, so the error below carries ip's own
  // message next to the userspace one.
  auto started = system_.start_userspace(kInterfaceName);
  if (!started) {
    HelperReply reply;
    reply.error = fmt::format("the kernel has no WireGuard ({}) and the userspace implementation failed: {}",
                              from_run(added, kIp).error, started.error());
    return reply;
  }
  opened_ = true;
  userspace_ = true;
  return succeeded(kinds::kUserspace);
}

// private_key is not const because each way out of this method wipes it; a new early return has to
// do the same.
HelperReply AdapterOperations::configure(const Json& request) {
  json_decode::RecordReader reader(request, "ConfigureRequest");
  auto private_key = reader.required<std::string>(fields::kPrivateKey);
  const auto peer_key = reader.required<std::string>(fields::kPeerPublicKey);
  const auto endpoint = reader.required<std::string>(fields::kEndpoint);
  const auto keepalive = reader.optional<std::uint16_t>(fields::kPersistentKeepalive);
  if (reader.error()) {
    wipe(private_key);
    return refused(fmt::format(kBadRequest, reader.error()->message));
  }
  // The checks stop at the first failure, whose text becomes the reply. The values go unescaped
  // into a line-based configuration, so they must pass before it is built.
  Result<void> checked = check_key(private_key, "private key");
  if (checked) checked = check_key(peer_key, "peer public key");
  if (checked) checked = check_endpoint(endpoint);
  if (!checked) {
    wipe(private_key);
    return refused(checked.error());
  }
  if (userspace_) {
    HelperReply reply = configure_userspace(private_key, peer_key, endpoint, keepalive);
    wipe(private_key);
    return reply;
  }
  std::string configuration = peer_configuration(private_key, peer_key, endpoint, keepalive);
  wipe(private_key);
  // The key reaches wg through a pipe, never its command line or a file.
  HelperReply reply = run({kWg, "setconf", kInterfaceName, kStdinPath}, configuration);
  // run() only gets a view of this string, so the wipe has to wait until it has returned.
  wipe(configuration);
  return reply;
}

// The request text holds the key as well, so it is wiped right after the exchange, before the
// result is looked at. Two things can fail after that: the exchange itself, or the
// implementation's answer to it. The caller wipes private_key.
HelperReply AdapterOperations::configure_userspace(const std::string& private_key, const std::string& peer_key,
                                                   const std::string& endpoint,
                                                   std::optional<std::uint16_t> keepalive) {
  auto request = uapi::set_request(private_key, peer_key, endpoint, keepalive);
  if (!request) return refused(request.error());
  auto answered = system_.userspace_control(*request);
  wipe(*request);
  if (!answered) return failed(answered.error());
  if (auto accepted = uapi::check_set_reply(*answered); !accepted) return failed(accepted.error());
  return succeeded();
}

HelperReply AdapterOperations::address(const Json& request) {
  json_decode::RecordReader reader(request, "AddressRequest");
  const auto value = reader.required<std::string>(fields::kAddress);
  if (reader.error()) return refused(fmt::format(kBadRequest, reader.error()->message));
  if (auto checked = check_tunnel_address(value); !checked) return refused(checked.error());
  // "replace" accepts an address that is already set, but does not remove other addresses from the
  // adapter.
  return run({kIp, "address", "replace", value, "dev", kInterfaceName});
}

HelperReply AdapterOperations::mtu(const Json& request) {
  json_decode::RecordReader reader(request, "MtuRequest");
  const auto value = reader.required<std::uint16_t>(fields::kMtu);
  if (reader.error()) return refused(fmt::format(kBadRequest, reader.error()->message));
  if (auto checked = check_mtu(value); !checked) return refused(checked.error());
  return run({kIp, "link", "set", "dev", kInterfaceName, "mtu", std::to_string(value)});
}

// Asks firewalld first and turns to ufw only when firewalld isn't running. If ufw can't be started
// or is inactive, the answer is a success of kind kNoFirewall, as there is nothing to open.
HelperReply AdapterOperations::firewall() {
  const ProgramRun firewalld = system_.run({kFirewallCmd, "--state"});
  if (firewalld.succeeded()) {
    // Runtime only: the interface is trusted for this run and not written into the saved zones.
    HelperReply reply = from_run(
        system_.run({kFirewallCmd, std::string(kFirewalldTrustedZone), fmt::format("--change-interface={}", kInterfaceName)}),
        kFirewallCmd);
    reply.kind = std::string(kinds::kFirewalld);
    return reply;
  }
  const ProgramRun ufw_status = system_.run({kUfw, "status"});
  if (ufw_status.started) {
    // ufw is there but can't tell its state, so this is reported as a failure and not as "no
    // firewall".
    if (!ufw_status.succeeded()) {
      HelperReply reply = from_run(ufw_status, kUfw);
      reply.kind = std::string(kinds::kUfw);
      return reply;
    }
    // An inactive ufw also exits with 0, so the text decides: "Status: inactive" does not contain
    // "Status: active".
    if (ufw_status.out.find(kUfwActive) != std::string::npos) {
      HelperReply reply =
          from_run(system_.run({kUfw, "allow", "in", "on", kInterfaceName, "comment", kFirewallRuleName}), kUfw);
      reply.kind = std::string(kinds::kUfw);
      // Tells a rule that was there before from one added now, going by ufw's output.
      reply.existed = reply.output.find(kUfwExisting) != std::string::npos;
      return reply;
    }
  }
  return succeeded(kinds::kNoFirewall);
}

// argv must not be empty: its first element also names the program in error texts.
HelperReply AdapterOperations::run(const std::vector<std::string>& argv, std::string_view input) {
  return from_run(system_.run(argv, input), argv.front());
}

// May be called twice, as happens when a close request is followed by the helper's own shutdown:
// the cleared flag makes the second call return at once. A failed delete is ignored, and
// stop_userspace() is called for a kernel adapter too.
void AdapterOperations::finish() {
  if (!opened_) return;
  opened_ = false;
  userspace_ = false;
  (void)system_.run({kIp, "link", "del", "dev", kInterfaceName});
  system_.stop_userspace();
}

}  // namespace qbh::wg_helper
