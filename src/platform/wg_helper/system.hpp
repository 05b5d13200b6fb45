#pragma once
// What the helper asks of the system: its capability, the network programs, and the userspace
// WireGuard implementation held as a child for as long as the adapter lives, with the only
// connection to its control socket. The Linux system runs real programs; tests put a scripted one in
// its place.
#include "core/result.hpp"
#include "platform/wg_helper/userspace.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::wg_helper {

struct ProgramRun {
  bool started = false;
  std::string start_error;  // why it could not run, when not started
  int code = -1;            // the exit code; -1 when a signal ended it
  std::string out;
  std::string err;

  bool succeeded() const { return started && code == 0; }
};

class HelperSystem {
 public:
  virtual ~HelperSystem() = default;
  // CAP_NET_ADMIN in the effective set.
  virtual bool has_net_admin() = 0;
  // Runs a program found in the system's program folders, feeding `input` to its standard input.
  virtual ProgramRun run(const std::vector<std::string>& argv, std::string_view input = {}) = 0;
  // Makes the interface's TUN device and starts the userspace implementation on it, without any
  // capability, holding the only connection to its control socket; waits until it answers there.
  virtual Result<void> start_userspace(std::string_view interface) = 0;
  // Ends it, when one runs (it normally ends by itself once its interface is removed).
  virtual void stop_userspace() = 0;
  // One request to the running userspace implementation's control socket (uapi.hpp) and its reply.
  virtual Result<std::string> userspace_control(std::string_view request) = 0;
};

struct LinuxSystemLimits {
  std::chrono::milliseconds program_limit{30'000};
  UserspaceLimits userspace;
};

std::unique_ptr<HelperSystem> make_linux_system(LinuxSystemLimits limits = {});

// The environment every program of the helper gets: the system folders and the C locale, nothing the
// caller set (a preloaded library would otherwise run with the helper's right).
void reset_environment();

// Puts CAP_NET_ADMIN into the inheritable and ambient sets, so the programs the helper runs hold it
// too (all but wireguard-go, which runs without). Without the capability it does nothing.
void pass_net_admin_to_children();

}  // namespace qbh::wg_helper
