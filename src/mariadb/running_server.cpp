/*
 * Finds a server process that was not started through a handle held here, and ends it. One way to
 * a process number is the pid files, where a number is accepted only if the process is alive and
 * runs our program on our data folder; the other is asking the kernel who listens on a socket.
 * Stopping checks no identity, so a number from the socket should go through runs_our_server
 * first.
 */
#include "mariadb/running_server.hpp"

#include "core/fs.hpp"
#include "core/unique_fd.hpp"
#include "platform/process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

namespace qbh::mariadb {

namespace stdfs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kEndPoll{50};
constexpr std::size_t kHostNameLimit = 256;
// For kill(), 0 and negative numbers mean groups of processes, and 1 is the init process; none of
// them may be signalled.
constexpr pid_t kFirstOrdinaryPid = 2;

std::string proc_entry(pid_t pid, const char* name) { return fmt::format("/proc/{}/{}", pid, name); }

std::optional<pid_t> pid_from_text(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  text.remove_prefix(first);
  text = text.substr(0, text.find_first_of(" \t\r\n"));
  pid_t pid = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The whole word must be a number that fits: "4321\n" gives 4321, while "4321x", "1" and an
  // overflowing number give none.
  if (failure != std::errc{} || end != text.data() + text.size() || pid < kFirstOrdinaryPid) return std::nullopt;
  return pid;
}

bool same_file(const stdfs::path& a, const stdfs::path& b) {
  struct stat first {};
  struct stat second {};
  // Device and inode are compared, not paths, so an install folder reached through a link still
  // matches. A program file replaced since the start does not.
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool has_argument(pid_t pid, std::string_view wanted) {
  auto cmdline = fs::read_all(proc_entry(pid, "cmdline"));
  if (!cmdline) return false;
  std::string_view rest = *cmdline;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    // Arguments are separated by NUL and compared whole, so "--datadir=/a" does not match
    // "--datadir=/a/b".
    if (rest.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// Gone, or ended and waiting for its parent to collect it.
bool has_ended(pid_t pid) {
  auto stat = fs::read_all(proc_entry(pid, "stat"));
  if (!stat) return true;
  // The state follows the parenthesised program name, which may itself hold ") ".
  const auto close = stat->rfind(')');
  // In "4321 (mariadbd) S 1" the bracket is at index 14 and the state letter at 16.
  if (close == std::string::npos || close + 2 >= stat->size()) return true;
  const char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X';
}

// Waits for the end of a process we are not the parent of.
bool wait_for_end(pid_t pid, std::chrono::milliseconds limit) {
  // The descriptor stays tied to this process even if its number is reused, and becomes readable
  // when the process ends.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)));
  if (!pidfd.valid()) {
    // Gone already (ESRCH), or a kernel without process descriptors: poll.
    if (errno == ESRCH) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!has_ended(pid)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kEndPoll);
    }
    return true;
  }
  pollfd entry{pidfd.get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at zero because poll() takes a negative timeout as waiting without limit. After an
    // interrupting signal, the time left is worked out again from the deadline.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return has_ended(pid);
  }
}

}  // namespace

std::vector<stdfs::path> pid_file_candidates(const MariaDBPaths& paths) {
  std::vector<stdfs::path> files = {paths.pid_file()};
  char host[kHostNameLimit] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
    files.push_back(paths.data_dir / (std::string(host) + ".pid"));
  }
  return files;
}

bool runs_our_server(pid_t pid, const MariaDBPaths& paths) {
  if (pid < kFirstOrdinaryPid || pid == ::getpid()) return false;
  if (!same_file(proc_entry(pid, "exe"), paths.server_program())) return false;
  // Must match, byte for byte, the argument that common_server_arguments builds; a change to
  // either needs the same change in the other.
  return has_argument(pid, "--datadir=" + paths.data_dir.string());
}

std::optional<pid_t> find_recorded_server(const MariaDBPaths& paths) {
  for (const auto& file : pid_file_candidates(paths)) {
    auto text = fs::read_all(file);
    if (!text) continue;
    const auto pid = pid_from_text(*text);
    // A stale or unrelated number doesn't end the search; the next file is still tried.
    if (pid && !has_ended(*pid) && runs_our_server(*pid, paths)) return pid;
  }
  return std::nullopt;
}

std::optional<pid_t> socket_listener(const stdfs::path& socket) {
  sockaddr_un address{};
  const std::string text = socket.string();
  // The path needs room for a closing NUL, which the zeroed address supplies; a longer one would
  // be cut to a different path.
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.data(), text.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::nullopt;
  // A socket file left behind by a dead server refuses the connection, which gives none here.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
    return std::nullopt;
  }
  return peer.pid;
}

Result<void> stop_process(pid_t pid, std::chrono::milliseconds grace, std::chrono::milliseconds kill_wait) {
  if (pid < kFirstOrdinaryPid) return make_error("refusing to signal process {}", pid);
  (void)platform::terminate_pid(pid);
  // The signal's own result is ignored: a process already gone counts as success, and one we may
  // not signal shows up as still running.
  if (wait_for_end(pid, grace)) return success();
  (void)platform::kill_pid(pid);
  if (wait_for_end(pid, kill_wait)) return success();
  return make_error("process {} did not end", pid);
}

}  // namespace qbh::mariadb
