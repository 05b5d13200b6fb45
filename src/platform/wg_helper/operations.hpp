#pragma once
// The adapter operations the helper accepts, each checked and then carried out with `ip`, `wg`
// (wireguard-go's control socket in its place when the helper started wireguard-go) and the
// firewall's own program. Only the interface "QuillBarrow" is ever named, and only after "open" made
// or found it.
#include "core/json.hpp"
#include "platform/wg_helper/protocol.hpp"
#include "platform/wg_helper/system.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::wg_helper {

inline constexpr const char* kMissingRight =
    "the WireGuard helper {} does not hold the CAP_NET_ADMIN capability (network administration); grant it with: "
    "sudo setcap cap_net_admin+ep {}";
inline constexpr const char* kFirewallRuleName = "QuillBarrow Allow All Inbound";

class AdapterOperations {
 public:
  // `helper_path` is named in the text that says how to grant the missing right.
  AdapterOperations(HelperSystem& system, std::string helper_path);
  AdapterOperations(const AdapterOperations&) = delete;
  AdapterOperations& operator=(const AdapterOperations&) = delete;

  HelperReply handle_line(std::string_view line);
  HelperReply handle(const Json& request);
  // Removes the adapter this helper opened (which ends wireguard-go). Run for "close" and when the
  // application goes away without one.
  void finish();
  bool closed() const { return closed_; }

 private:
  HelperReply open();
  HelperReply configure(const Json& request);
  HelperReply configure_userspace(const std::string& private_key, const std::string& peer_key,
                                  const std::string& endpoint, std::optional<std::uint16_t> keepalive);
  HelperReply stats();
  HelperReply address(const Json& request);
  HelperReply mtu(const Json& request);
  HelperReply firewall();
  HelperReply run(const std::vector<std::string>& argv, std::string_view input = {});

  HelperSystem& system_;
  std::string helper_path_;
  bool opened_ = false;
  // The helper runs wireguard-go for the adapter and is the one that reaches its control socket.
  bool userspace_ = false;
  bool closed_ = false;
};

}  // namespace qbh::wg_helper
