/*
 * Carries out the helper's requests to the system: it runs programs to their end with captured
 * output, keeps at most one userspace WireGuard child, and reads and passes on the network
 * administration capability through raw system calls. Control requests reach the child only
 * between a successful start and the next stop. The two free functions at the end change the
 * process itself, its environment and its capability sets, which children then inherit.
 */
#include "platform/wg_helper/system.hpp"

#include "platform/process.hpp"
#include "platform/wg_helper/protocol.hpp"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace qbh::wg_helper {

namespace {

constexpr const char* kSearchPath = "/usr/sbin:/usr/bin:/sbin:/bin";
constexpr const char* kLocale = "C";

// Version 3 of the kernel's interface spreads each capability set over two 32-bit words, hence the
// array; the header's 0 means the calling thread.
struct CapabilitySets {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

// The capability's number picks a word and a bit in it: CAP_NET_ADMIN is 12, so word 12 / 32 = 0
// and bit 12 % 32 = 12, the mask 0x1000.
constexpr unsigned kNetAdminWord = CAP_NET_ADMIN / 32;
constexpr unsigned kNetAdminBit = 1U << (CAP_NET_ADMIN % 32);

std::optional<CapabilitySets> read_capabilities() {
  CapabilitySets sets;
  if (::syscall(SYS_capget, &sets.header, sets.data) != 0) return std::nullopt;
  return sets;
}

class LinuxSystem final : public HelperSystem {
 public:
  explicit LinuxSystem(LinuxSystemLimits limits) : limits_(limits) {}

  bool has_net_admin() override {
    const auto sets = read_capabilities();
    return sets && (sets->data[kNetAdminWord].effective & kNetAdminBit) != 0;
  }

  ProgramRun run(const std::vector<std::string>& argv, std::string_view input) override {
    ProgramRun result;
    platform::SpawnOptions options{.argv = argv};
    options.stdin_mode = platform::Stdio::pipe;
    auto ran = platform::run_captured(options, input, limits_.program_limit);
    if (!ran) {
      result.start_error = platform::spawn_failure_cause(ran.error(), argv.front());
      return result;
    }
    result.started = true;
    // A child ended by a signal has no exit code; -1 makes succeeded() false for it although it
    // was started.
    result.code = ran->status.code.value_or(-1);
    result.out = std::move(ran->stdout_text);
    result.err = std::move(ran->stderr_text);
    return result;
  }

  Result<void> start_userspace(std::string_view interface) override {
    // The earlier child has to go first; if the new start then fails, none is held.
    stop_userspace();
    auto started = Userspace::start(interface, limits_.userspace);
    if (!started) return std::move(started).take_error();
    userspace_ = std::move(*started);
    return success();
  }

  void stop_userspace() override {
    if (!userspace_) return;
    // Removing the interface normally ends it; a child still running then is stopped.
    (void)userspace_->ended_within(limits_.userspace.exit_limit);
    // The destructor terminates and reaps whatever still runs, so this may wait up to exit_limit a
    // second time before it kills.
    userspace_.reset();
  }

  Result<std::string> userspace_control(std::string_view request) override {
    if (!userspace_) return make_error("wireguard-go is not running");
    return userspace_->call(request);
  }

 private:
  LinuxSystemLimits limits_;
  std::unique_ptr<Userspace> userspace_;
};

}  // namespace

std::unique_ptr<HelperSystem> make_linux_system(LinuxSystemLimits limits) {
  return std::make_unique<LinuxSystem>(limits);
}

void reset_environment() {
  ::clearenv();
  ::setenv("PATH", kSearchPath, 1);
  ::setenv("LC_ALL", kLocale, 1);
}

void pass_net_admin_to_children() {
  auto sets = read_capabilities();
  if (!sets || (sets->data[kNetAdminWord].permitted & kNetAdminBit) == 0) return;
  sets->data[kNetAdminWord].inheritable |= kNetAdminBit;
  // The kernel raises an ambient capability only when it is both permitted and inheritable, so
  // this call has to succeed before the prctl.
  if (::syscall(SYS_capset, &sets->header, sets->data) != 0) return;
  (void)::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0);
}

}  // namespace qbh::wg_helper
