#include "platform/wg_helper/userspace.hpp"

#include "core/os_error.hpp"
#include "platform/wg_helper/uapi.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/if_tun.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <vector>

namespace qbh::wg_helper {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = "wireguard-go";
constexpr const char* kForeground = "-f";
constexpr const char* kLogLevel = "error";
constexpr const char* kTunDevice = "/dev/net/tun";
// Where wireguard-go's control sockets are named.
constexpr const char* kSocketDir = "/var/run/wireguard";
constexpr mode_t kSocketDirMode = 0755;
constexpr const char* kSocketSuffix = ".sock";
// The descriptors it is handed, as SpawnOptions::handed_fds numbers them.
constexpr const char* kTunFd = "3";
constexpr const char* kControlFd = "4";
// A link that leads, for whoever follows it, to that reader's own descriptor 4.
constexpr const char* kOwnControlFd = "/proc/self/fd/4";
// The last output of wireguard-go kept for an error text.
constexpr std::size_t kKeptOutput = 2048;
constexpr std::size_t kReadChunk = 4096;

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "the system-call filter needs this architecture's audit number"
#endif

std::string trimmed_tail(const std::string& text) {
  const auto end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return {};
  const std::string cut = text.substr(0, end + 1);
  return cut.size() > kKeptOutput ? cut.substr(cut.size() - kKeptOutput) : cut;
}

int poll_for(int fd, short events, Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  pollfd entry{fd, events, 0};
  const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT32_MAX)));
  return ready < 0 && errno == EINTR ? -2 : ready;
}

constexpr sock_filter statement(std::uint16_t code, std::uint32_t value) { return {code, 0, 0, value}; }
constexpr sock_filter jump(std::uint16_t code, std::uint32_t value, std::uint8_t if_true, std::uint8_t if_false) {
  return {code, if_true, if_false, value};
}

// wireguard-go sets its device's MTU as it starts, which needs CAP_NET_ADMIN, and gives up when that
// fails. The helper sets the MTU itself (the "mtu" request), so that one call is answered as done.
std::vector<sock_filter> mtu_call_answered() {
  constexpr auto load = BPF_LD | BPF_W | BPF_ABS;
  constexpr auto equals = BPF_JMP | BPF_JEQ | BPF_K;
  constexpr auto answer = BPF_RET | BPF_K;
  // The low half of the second argument: ioctl's request number is 32 bits wide.
  constexpr auto request_argument = offsetof(seccomp_data, args) + sizeof(std::uint64_t);
  return {
      statement(load, offsetof(seccomp_data, arch)),
      jump(equals, kAuditArch, 1, 0),
      statement(answer, SECCOMP_RET_ALLOW),
      statement(load, offsetof(seccomp_data, nr)),
      jump(equals, __NR_ioctl, 0, 3),
      statement(load, request_argument),
      jump(equals, SIOCSIFMTU, 0, 1),
      statement(answer, SECCOMP_RET_ERRNO | 0U),
      statement(answer, SECCOMP_RET_ALLOW),
  };
}

// The first release that reads a handed device's packets without a packet-information header.
constexpr std::uint32_t kFirstReleaseWithoutHeader = 20231211;
constexpr std::string_view kVersionPrefix = "wireguard-go v0.0.";
constexpr std::size_t kReleaseDateDigits = 8;
constexpr auto kVersionLimit = std::chrono::seconds(10);

Result<bool> userspace_frames_packet_information() {
  platform::SpawnOptions options{.argv = {kProgram, "--version"}};
  options.stdout_mode = platform::Stdio::pipe;
  options.without_capabilities = true;
  auto ran = platform::run_captured(options, "", kVersionLimit);
  if (!ran) return make_error("{}", platform::spawn_failure_cause(ran.error(), kProgram));
  return frames_packet_information(ran->stdout_text);
}

Result<UniqueFd> make_tun_device(std::string_view name, bool packet_information) {
  ifreq request{};
  if (name.empty() || name.size() >= sizeof request.ifr_name) return make_error("the name {} is no interface name", name);
  // Non-blocking, as wireguard-go makes its own: it reads through Go's poller.
  UniqueFd device(::open(kTunDevice, O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (!device.valid()) return make_error("cannot open {}: {}", kTunDevice, os_error_text(errno));
  std::memcpy(request.ifr_name, name.data(), name.size());
  request.ifr_flags = static_cast<short>(packet_information ? IFF_TUN : IFF_TUN | IFF_NO_PI);
  if (::ioctl(device.get(), TUNSETIFF, &request) != 0) {
    return make_error("cannot make the TUN device {}: {}", name, os_error_text(errno));
  }
  return device;
}

Result<void> make_socket_dir() {
  if (::mkdir(kSocketDir, kSocketDirMode) != 0 && errno != EEXIST) {
    return make_error("cannot make {}: {}", kSocketDir, os_error_text(errno));
  }
  return success();
}

struct ControlSocket {
  UniqueFd listener;
  UniqueFd connection;
};

// Bound under a name in a private folder that is gone again before wireguard-go starts. It takes
// one waiting connection, the helper's: a program that found the name in that moment and connected
// first makes the start fail, and one that connects later is refused or, waiting, finds the name
// gone when it tries again.
Result<ControlSocket> make_control_socket(std::string_view interface) {
  std::string folder = fmt::format("{}/.{}-XXXXXX", kSocketDir, interface);
  if (::mkdtemp(folder.data()) == nullptr) return make_error("cannot make a folder in {}: {}", kSocketDir, os_error_text(errno));
  const std::string path = folder + "/control";
  struct Name {
    const std::string& path;
    const std::string& folder;
    ~Name() {
      ::unlink(path.c_str());
      ::rmdir(folder.c_str());
    }
  } const name{path, folder};

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return make_error("the control socket's name {} is too long", path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto* named = reinterpret_cast<const sockaddr*>(&address);

  ControlSocket made;
  made.listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!made.listener.valid() || ::bind(made.listener.get(), named, sizeof address) != 0 ||
      ::listen(made.listener.get(), 0) != 0) {
    return make_error("cannot make the control socket: {}", os_error_text(errno));
  }
  made.connection = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!made.connection.valid()) return make_error("cannot connect to the control socket: {}", os_error_text(errno));
  if (::connect(made.connection.get(), named, sizeof address) != 0) {
    if (errno == EAGAIN) return make_error("another program connected to the control socket first");
    return make_error("cannot connect to the control socket: {}", os_error_text(errno));
  }
  return made;
}

// wireguard-go ends once its socket's name is missing from kSocketDir: it looks when its listener
// starts and again whenever the file it watches under that name changes. The name it finds is a link
// to its own descriptor of the socket, so what it watches is the socket itself, which nothing else
// can touch, and any other program that follows the link reaches a descriptor of its own. The link
// goes once wireguard-go has looked.
class StartLink {
 public:
  explicit StartLink(std::string path) : path_(std::move(path)) {}
  ~StartLink() { remove(); }
  StartLink(const StartLink&) = delete;
  StartLink& operator=(const StartLink&) = delete;

  // In place of whatever an earlier run left under the name.
  static Result<std::unique_ptr<StartLink>> make(std::string_view interface) {
    auto link = std::make_unique<StartLink>(fmt::format("{}/{}{}", kSocketDir, interface, kSocketSuffix));
    const std::string fresh = fmt::format("{}.{}", link->path_, ::getpid());
    ::unlink(fresh.c_str());
    if (::symlink(kOwnControlFd, fresh.c_str()) != 0 || ::rename(fresh.c_str(), link->path_.c_str()) != 0) {
      const int failure = errno;
      ::unlink(fresh.c_str());
      return make_error("cannot name the control socket in {}: {}", kSocketDir, os_error_text(failure));
    }
    link->made_ = true;
    return link;
  }

  void remove() {
    if (!made_) return;
    made_ = false;
    char target[sizeof "/proc/self/fd/4"] = {};
    const ssize_t length = ::readlink(path_.c_str(), target, sizeof target);
    if (length == static_cast<ssize_t>(std::strlen(kOwnControlFd)) && std::memcmp(target, kOwnControlFd, length) == 0) {
      ::unlink(path_.c_str());
    }
  }

 private:
  std::string path_;
  bool made_ = false;
};

}  // namespace

bool frames_packet_information(std::string_view version_output) {
  const auto at = version_output.find(kVersionPrefix);
  if (at == std::string_view::npos) return false;
  const std::string_view date = version_output.substr(at + kVersionPrefix.size(), kReleaseDateDigits);
  std::uint32_t release = 0;
  const auto [end, error] = std::from_chars(date.data(), date.data() + date.size(), release);
  if (date.size() != kReleaseDateDigits || error != std::errc() || end != date.data() + date.size()) return false;
  return release < kFirstReleaseWithoutHeader;
}

Userspace::Userspace(platform::Child child, UniqueFd connection, UserspaceLimits limits)
    : child_(std::move(child)), connection_(std::move(connection)), limits_(limits) {
  output_reader_ = std::thread([this] { keep_output(); });
}

Userspace::~Userspace() {
  (void)child_.terminate();
  if (!child_.wait_for(limits_.exit_limit)) (void)child_.kill();
  (void)child_.wait();
  output_reader_.join();
}

Result<std::unique_ptr<Userspace>> Userspace::start(std::string_view interface, const UserspaceLimits& limits) {
  if (auto folder = make_socket_dir(); !folder) return std::move(folder).take_error();
  auto control = make_control_socket(interface);
  if (!control) return std::move(control).take_error();
  auto framing = userspace_frames_packet_information();
  if (!framing) return std::move(framing).take_error();
  auto device = make_tun_device(interface, *framing);
  if (!device) return std::move(device).take_error();
  auto link = StartLink::make(interface);
  if (!link) return std::move(link).take_error();

  platform::SpawnOptions options{.argv = {kProgram, kForeground, std::string(interface)}};
  options.env_overrides = {{"LOG_LEVEL", kLogLevel}, {"WG_TUN_FD", kTunFd}, {"WG_UAPI_FD", kControlFd}};
  options.handed_fds = {device->get(), control->listener.get()};
  options.without_capabilities = true;
  options.syscall_filter = mtu_call_answered();
  // Its log (errors included) goes to standard output; standard error only carries a banner that
  // recommends the kernel's implementation.
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::null;
  // It must not outlive the helper, which ends with the application.
  options.parent_death_signal = SIGTERM;
  auto child = platform::Child::spawn(options);
  if (!child) return make_error("{}", platform::spawn_failure_cause(child.error(), kProgram));
  // From here on wireguard-go holds the device and the socket alone.
  device->reset();
  control->listener.reset();
  std::unique_ptr<Userspace> running(new Userspace(std::move(*child), std::move(control->connection), limits));

  // The helper's connection waits in the socket's queue until wireguard-go serves it.
  if (auto first = running->round_trip(uapi::kGetRequest, limits.ready_limit); !first) {
    if (running->ended_within(limits.exit_limit)) {
      const std::string output = running->output();
      return make_error("{} ended before its interface was ready ({}){}{}", kProgram,
                        running->child_.wait().describe(), output.empty() ? "" : ": ", output);
    }
    return make_error("{} did not answer on its control socket: {}", kProgram, first.error());
  }
  std::this_thread::sleep_for(limits.settle);
  (*link)->remove();
  return running;
}

Result<std::string> Userspace::call(std::string_view request) { return round_trip(request, limits_.reply_limit); }

Result<std::string> Userspace::round_trip(std::string_view request, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const int fd = connection_.get();
  while (!request.empty()) {
    const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      request.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno != EAGAIN && errno != EINTR) {
      return make_error("cannot write to its control socket: {}", os_error_text(errno));
    }
    if (poll_for(fd, POLLOUT, deadline) == 0) return make_error("no answer within {} ms", limit.count());
  }
  std::string reply;
  char buffer[kReadChunk];
  while (!uapi::is_complete(reply)) {
    if (reply.size() > uapi::kMaxReplyBytes) return make_error("its reply is longer than {} bytes", uapi::kMaxReplyBytes);
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      reply.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) return make_error("it closed its control socket");
    if (errno != EAGAIN && errno != EINTR) return make_error("cannot read its control socket: {}", os_error_text(errno));
    if (poll_for(fd, POLLIN, deadline) == 0) return make_error("no answer within {} ms", limit.count());
  }
  return reply;
}

bool Userspace::ended_within(std::chrono::milliseconds limit) { return child_.wait_for(limit).has_value(); }

void Userspace::keep_output() {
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

std::string Userspace::output() {
  std::lock_guard held(mutex_);
  return trimmed_tail(output_);
}

}  // namespace qbh::wg_helper
