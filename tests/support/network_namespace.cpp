/*
 * Builds small virtual networks by running the ip program, with direct system calls for what must
 * happen in the calling process. A test asks namespace_skip_reason() first, then isolates /run,
 * and only then creates namespaces, since their files live below that folder. NetworkNamespace
 * owns one namespace and builds its commands on run_program(); join_by_veth() connects two of
 * them, and ScopedNetnsEntry moves the calling thread into one and back. Constructors report
 * failure through a flag, which the caller has to check.
 */
#include "support/network_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <tuple>

namespace qbh::testing {

namespace {

constexpr std::chrono::seconds kProgramLimit{10};
constexpr const char* kRunFolder = "/run";
constexpr const char* kNetnsFolder = "/run/netns";
constexpr const char* kWireguardFolder = "/run/wireguard";

// Has to be called right after the failing call, before another one can overwrite errno.
std::string errno_text() { return std::strerror(errno); }

}  // namespace

std::optional<std::string> namespace_skip_reason() {
  if (::geteuid() != 0) return "network namespaces need root (CI runs as root)";
  // Listing succeeds with no namespaces present. If ip cannot be started, run_program() turns that
  // into a failed status, so it ends up as a skip reason too.
  const auto probe = run_program({"ip", "netns", "list"});
  if (!probe.status.success()) return "the ip program cannot list network namespaces: " + probe.stderr_text;
  return std::nullopt;
}

// The order matters: the thread gets its own mount table, then cuts propagation, then mounts. On a
// system where / is shared, leaving out the middle step would make the tmpfs appear over the
// machine's own /run. A second call would put another empty tmpfs on top and hide the namespace
// files made so far.
Result<void> isolate_runtime_folders() {
  if (::unshare(CLONE_NEWNS) != 0) return make_error("unshare(CLONE_NEWNS): {}", errno_text());
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return make_error("making / private: {}", errno_text());
  }
  if (::mount("tmpfs", kRunFolder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    return make_error("tmpfs on /run: {}", errno_text());
  }
  for (const char* folder : {kNetnsFolder, kWireguardFolder}) {
    if (::mkdir(folder, 0755) != 0 && errno != EEXIST) return make_error("mkdir {}: {}", folder, errno_text());
  }
  return success();
}

// A run that gives no result is reported as exit code 127, the shell's code for a command not
// found, with the error as stderr text. Callers thus have a single status to check.
platform::CapturedRun run_program(const std::vector<std::string>& argv, std::string_view input) {
  platform::SpawnOptions options{.argv = argv};
  // A pipe even for empty input, so the program does not read from the test's own standard input.
  options.stdin_mode = platform::Stdio::pipe;
  auto ran = platform::run_captured(options, input, kProgramLimit);
  if (ran) return std::move(*ran);
  platform::CapturedRun failed;
  failed.status.code = 127;
  failed.stderr_text = ran.error();
  return failed;
}

NetworkNamespace::NetworkNamespace(std::string name) : name_(std::move(name)) {
  created_ = run_program({"ip", "netns", "add", name_}).status.success();
  // A new namespace starts with its loopback interface down, and local connections inside it would
  // fail until it is brought up.
  if (created_) (void)ip({"link", "set", "lo", "up"});
}

NetworkNamespace::~NetworkNamespace() {
  // If the add failed, perhaps because the name was taken, a namespace of that name is not this
  // object's to delete.
  if (!created_) return;
  // A namespace lives on while a process is in it; whatever the test left there ends first.
  for (const auto& pid : pids()) (void)run_program({"kill", "-KILL", pid});
  (void)run_program({"ip", "netns", "del", name_});
}

platform::CapturedRun NetworkNamespace::ip(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"ip", "-n", name_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

std::vector<std::string> NetworkNamespace::exec_argv(const std::vector<std::string>& argv) const {
  std::vector<std::string> full = {"ip", "netns", "exec", name_};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

platform::CapturedRun NetworkNamespace::exec(const std::vector<std::string>& argv, std::string_view input) const {
  return run_program(exec_argv(argv), input);
}

std::vector<std::string> NetworkNamespace::interfaces() const {
  std::vector<std::string> names;
  // With -o each interface takes one line; the usual multi-line output would give false names from
  // its detail lines. A failed command prints no such lines and the result is empty.
  std::istringstream lines(ip({"-o", "link", "show"}).stdout_text);
  for (std::string line; std::getline(lines, line);) {
    // "2: vb@if2: <BROADCAST,...": the name sits between the first ": " and the next ":" or "@".
    const auto start = line.find(": ");
    if (start == std::string::npos) continue;
    // In the sample line `start` is 1 and the search from 3 stops at the "@" at 5, so two
    // characters from 3 give "vb". Searching from `start` would stop at its own colon.
    const auto end = line.find_first_of(":@", start + 2);
    names.push_back(line.substr(start + 2, end - start - 2));
  }
  return names;
}

std::vector<std::string> NetworkNamespace::pids() const {
  std::vector<std::string> out;
  std::istringstream lines(run_program({"ip", "netns", "pids", name_}).stdout_text);
  for (std::string pid; lines >> pid;) out.push_back(pid);
  return out;
}

// Addresses are passed without a prefix length, as "/24" is appended here. The device names are
// fixed, so one namespace can be `a` in only one join at a time, and likewise `b`. After a failed
// step the earlier ones stay in place.
Result<void> join_by_veth(const NetworkNamespace& a, const std::string& a_address, const NetworkNamespace& b,
                          const std::string& b_address) {
  const auto step = [](const platform::CapturedRun& run, std::string_view what) -> Result<void> {
    if (run.status.success()) return success();
    return make_error("{}: {}", what, run.stdout_text + run.stderr_text);
  };
  // Run inside `a`, with the peer created directly in `b`, so neither end passes through the
  // machine's own namespace.
  if (auto made = step(a.exec({"ip", "link", "add", "va", "type", "veth", "peer", "name", "vb", "netns", b.name()}),
                       "adding the veth pair");
      !made) {
    return made;
  }
  for (const auto& [side, device, address] : {std::tuple{&a, "va", a_address}, std::tuple{&b, "vb", b_address}}) {
    if (auto added = step(side->ip({"address", "add", address + "/24", "dev", device}), "addressing the veth pair");
        !added) {
      return added;
    }
    if (auto up = step(side->ip({"link", "set", device, "up"}), "bringing the veth pair up"); !up) return up;
  }
  return success();
}

ScopedNetnsEntry::ScopedNetnsEntry(const NetworkNamespace& target) {
  // A network namespace belongs to a thread, so this reads the calling thread's entry; /proc/self
  // would give the main thread's. It must be opened before the switch, as it is the way back.
  original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const std::string path = std::string(kNetnsFolder) + "/" + target.name();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (original_ >= 0 && fd >= 0) entered_ = ::setns(fd, CLONE_NEWNET) == 0;
  // The thread stays in the namespace without this descriptor.
  if (fd >= 0) ::close(fd);
}

// Has to run on the thread that constructed the object, because setns moves only its caller.
ScopedNetnsEntry::~ScopedNetnsEntry() {
  if (entered_) (void)::setns(original_, CLONE_NEWNET);
  if (original_ >= 0) ::close(original_);
}

}  // namespace qbh::testing
