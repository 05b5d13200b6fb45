#pragma once
// The adapter on Linux: the kernel's WireGuard, or wireguard-go where the kernel has none, set up and
// read with `ip` and `wg` by our network helper, which holds the one right these steps need. An
// open adapter is a running helper session; closing it removes the interface.
#include "wireguard/helper_session.hpp"
#include "wireguard/interface.hpp"

#include <cstdint>
#include <memory>

namespace qbh::wireguard {

class LinuxWgInterface final : public WgInterface {
 public:
  explicit LinuxWgInterface(HelperTimings timings = {});
  // teardown_wg_interface
  ~LinuxWgInterface() override;

  Result<void> create_wg_interface(const WgInterfaceConfig& config) override;
  void close_wg_adapter() override;
  WgStats query_stats() override;

 private:
  Result<void> configure(HelperSession& session, const WgInterfaceConfig& config, const std::string& endpoint);
  void remove_tunnel_route();
  void take_down(const char* failure_text);
  Result<void> set_interface_mtu(std::uint16_t mtu);
  void ensure_firewall_rule();

  HelperTimings timings_;
  std::unique_ptr<HelperSession> adapter_;
};

}  // namespace qbh::wireguard
