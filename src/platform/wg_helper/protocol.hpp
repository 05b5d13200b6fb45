#pragma once
// What the application and its network helper say to each other over the helper's standard streams:
// one JSON object a line each way, one reply for each request, in order. The helper acts only on the
// application's own adapter and takes only the values a request of its kind names.
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::wg_helper {

inline constexpr const char* kHelperProgram = "quillbarrow-wg-helper";
// The one interface the helper touches, and the tunnel network its route names.
inline constexpr const char* kInterfaceName = "QuillBarrow";
inline constexpr const char* kTunnelNetwork = "10.100.0.0/16";
inline constexpr const char* kRouteMetric = "5";

// A request or reply longer than this is refused: none comes near it.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

namespace ops {
inline constexpr std::string_view kOpen = "open";            // reuse or create the adapter
inline constexpr std::string_view kConfigure = "configure";  // private key and the relay peer
inline constexpr std::string_view kAddress = "address";      // the tunnel address
inline constexpr std::string_view kUp = "up";
inline constexpr std::string_view kRoute = "route";          // the tunnel network on the adapter
inline constexpr std::string_view kMtu = "mtu";
inline constexpr std::string_view kFirewall = "firewall";    // the inbound rule
inline constexpr std::string_view kRouteDelete = "route_delete";
inline constexpr std::string_view kDown = "down";
inline constexpr std::string_view kStats = "stats";          // `wg show ... dump`
inline constexpr std::string_view kClose = "close";          // remove the adapter; the helper then ends
}  // namespace ops

// Request members.
namespace fields {
inline constexpr const char* kOp = "op";
inline constexpr const char* kPrivateKey = "privateKey";
inline constexpr const char* kPeerPublicKey = "peerPublicKey";
inline constexpr const char* kEndpoint = "endpoint";
inline constexpr const char* kPersistentKeepalive = "persistentKeepalive";
inline constexpr const char* kAddress = "address";
inline constexpr const char* kMtu = "mtu";
}  // namespace fields

// How "open" found the adapter, and which firewall "firewall" worked with.
namespace kinds {
inline constexpr std::string_view kExisting = "existing";
inline constexpr std::string_view kKernel = "kernel";
inline constexpr std::string_view kUserspace = "userspace";
inline constexpr std::string_view kFirewalld = "firewalld";
inline constexpr std::string_view kUfw = "ufw";
inline constexpr std::string_view kNoFirewall = "none";
}  // namespace kinds

struct HelperReply {
  bool ok = false;
  // Why it failed: the program's trimmed standard error, why it could not run, or why the request
  // was refused.
  std::string error;
  // False when the program could not be run at all, or the request was refused before.
  bool started = true;
  // "stats": the dump; "firewall": what the firewall program printed.
  std::string output;
  // "open" and "firewall": one of `kinds`.
  std::string kind;
  // "firewall": the rule was there already.
  bool existed = false;

  Json to_json() const;
  static Result<HelperReply> from_json(const Json& value);
  // One reply line as the helper writes it.
  static Result<HelperReply> parse(std::string_view line);
};

// A request of the kind with its members.
Json request(std::string_view op);

}  // namespace qbh::wg_helper
