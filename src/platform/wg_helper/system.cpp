#include "platform/wg_helper/system.hpp"

#include "platform/process.hpp"
#include "platform/wg_helper/protocol.hpp"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace qbh::wg_helper {

namespace {

constexpr const char* kSearchPath = "/usr/sbin:/usr/bin:/sbin:/bin";
constexpr const char* kLocale = "C";
constexpr const char* kUserspaceProgram = "wireguard-go";
constexpr const char* kForeground = "-f";
constexpr const char* kUserspaceLogLevel = "error";
// Where wireguard-go and wg meet: its control socket.
constexpr const char* kSocketDir = "/var/run/wireguard/";
constexpr const char* kSocketSuffix = ".sock";
// The last output of wireguard-go kept for an error text.
constexpr std::size_t kKeptOutput = 2048;
constexpr std::size_t kReadChunk = 4096;

struct CapabilitySets {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

constexpr unsigned kNetAdminWord = CAP_NET_ADMIN / 32;
constexpr unsigned kNetAdminBit = 1U << (CAP_NET_ADMIN % 32);

std::optional<CapabilitySets> read_capabilities() {
  CapabilitySets sets;
  if (::syscall(SYS_capget, &sets.header, sets.data) != 0) return std::nullopt;
  return sets;
}

std::string trimmed_tail(const std::string& text) {
  const auto end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return {};
  const std::string cut = text.substr(0, end + 1);
  return cut.size() > kKeptOutput ? cut.substr(cut.size() - kKeptOutput) : cut;
}

// wireguard-go with its output drained on a thread of its own (a full pipe would stall it), the
// last of it kept for the error text when it fails to come up.
class Userspace {
 public:
  explicit Userspace(platform::Child child) : child_(std::move(child)) {
    drain_ = std::thread([this] { drain(); });
  }
  ~Userspace() {
    (void)child_.terminate();
    if (!child_.wait_for(exit_limit_)) (void)child_.kill();
    (void)child_.wait();
    drain_.join();
  }
  Userspace(const Userspace&) = delete;
  Userspace& operator=(const Userspace&) = delete;

  void set_exit_limit(std::chrono::milliseconds limit) { exit_limit_ = limit; }
  platform::Child& child() { return child_; }
  std::string output() {
    std::lock_guard held(mutex_);
    return trimmed_tail(output_);
  }
  // Waits for the child to end by itself.
  bool ended_within(std::chrono::milliseconds limit) { return child_.wait_for(limit).has_value(); }

 private:
  void drain() {
    char buffer[kReadChunk];
    while (true) {
      const ssize_t got = ::read(child_.stdout_fd(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      std::lock_guard held(mutex_);
      output_.append(buffer, static_cast<std::size_t>(got));
      if (output_.size() > 2 * kKeptOutput) output_.erase(0, output_.size() - kKeptOutput);
    }
  }

  platform::Child child_;
  std::chrono::milliseconds exit_limit_{2000};
  std::mutex mutex_;
  std::string output_;
  std::thread drain_;
};

bool is_socket(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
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
    result.code = ran->status.code.value_or(-1);
    result.out = std::move(ran->stdout_text);
    result.err = std::move(ran->stderr_text);
    return result;
  }

  Result<void> start_userspace(std::string_view interface) override {
    stop_userspace();
    platform::SpawnOptions options{.argv = {kUserspaceProgram, kForeground, std::string(interface)}};
    options.env_overrides = {{"LOG_LEVEL", kUserspaceLogLevel}};
    // Its log (errors included) goes to standard output; standard error only carries a banner that
    // recommends the kernel's implementation.
    options.stdout_mode = platform::Stdio::pipe;
    options.stderr_mode = platform::Stdio::null;
    // It must not outlive the helper, which ends with the application.
    options.parent_death_signal = SIGTERM;
    auto child = platform::Child::spawn(options);
    if (!child) return make_error("{}", platform::spawn_failure_cause(child.error(), kUserspaceProgram));
    userspace_ = std::make_unique<Userspace>(std::move(*child));
    userspace_->set_exit_limit(limits_.userspace_exit_limit);

    const std::string socket = std::string(kSocketDir) + std::string(interface) + kSocketSuffix;
    const auto deadline = std::chrono::steady_clock::now() + limits_.userspace_ready_limit;
    while (!is_socket(socket)) {
      if (userspace_->ended_within(limits_.userspace_ready_poll)) {
        const auto status = userspace_->child().wait().describe();
        const std::string output = userspace_->output();
        userspace_.reset();
        return make_error("{} ended before its interface was ready ({}){}{}", kUserspaceProgram, status,
                          output.empty() ? "" : ": ", output);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        userspace_.reset();
        return make_error("{} did not make its interface within {} ms", kUserspaceProgram,
                          limits_.userspace_ready_limit.count());
      }
    }
    return success();
  }

  void stop_userspace() override {
    if (!userspace_) return;
    // Removing the interface normally ends it; a child still running then is stopped.
    (void)userspace_->ended_within(limits_.userspace_exit_limit);
    userspace_.reset();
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
  if (::syscall(SYS_capset, &sets->header, sets->data) != 0) return;
  (void)::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0);
}

}  // namespace qbh::wg_helper
