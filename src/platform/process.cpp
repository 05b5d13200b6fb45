#include "platform/process.hpp"

#include "core/system_text.hpp"
#include "core/unique_fd.hpp"
#include "platform/process_detail.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <linux/capability.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace qbh::platform {

namespace {

using process_detail::Clock;
using process_detail::errno_text;
using process_detail::poll_timeout;
using process_detail::wait_blocking;

// Search path when the child's environment has no PATH (glibc's confstr(_CS_PATH) answer).
constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";
// The first descriptor the child does not keep; 0..2 are its standard streams.
constexpr int kFirstPrivateFd = 3;
// Upper bound for the descriptor-closing loop when close_range is missing and the limit is unbounded
// or huge; descriptors that high are not opened by this application.
constexpr long kFallbackFdLimit = 65536;
// Exit code of a child whose exec failed; the parent reports the cause from the error pipe instead.
constexpr int kExecFailedExitCode = 127;
// Bytes written to a child's stdin per write call.
constexpr std::size_t kStdinChunk = 64 * 1024;
// Bytes read from a child's output per read call.
constexpr std::size_t kReadChunk = 64 * 1024;

// Moves a descriptor above the standard stream numbers so the child's dup2 onto 0..2 never
// collides with a source descriptor (the parent may run with a standard stream closed).
Result<UniqueFd> above_standard_streams(UniqueFd fd) {
  if (fd.get() >= kFirstPrivateFd) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, kFirstPrivateFd);
  if (moved < 0) return make_error("{}", errno_text(errno));
  return UniqueFd(moved);
}

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

Result<PipeEnds> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error("{}", errno_text(errno));
  PipeEnds ends{UniqueFd(fds[0]), UniqueFd(fds[1])};
  auto read_end = above_standard_streams(std::move(ends.read));
  if (!read_end) return std::move(read_end).take_error();
  auto write_end = above_standard_streams(std::move(ends.write));
  if (!write_end) return std::move(write_end).take_error();
  return PipeEnds{std::move(*read_end), std::move(*write_end)};
}

// What the child inherits for one standard stream and what the parent keeps.
struct StreamSetup {
  UniqueFd child_end;   // invalid: inherit the parent's stream
  UniqueFd parent_end;  // valid only for pipes
};

Result<StreamSetup> setup_stream(Stdio mode, bool child_reads) {
  StreamSetup setup;
  switch (mode) {
    case Stdio::inherit:
      break;
    case Stdio::null: {
      UniqueFd null_fd(::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
      if (!null_fd.valid()) return make_error("cannot open /dev/null: {}", errno_text(errno));
      auto moved = above_standard_streams(std::move(null_fd));
      if (!moved) return std::move(moved).take_error();
      setup.child_end = std::move(*moved);
      break;
    }
    case Stdio::pipe: {
      auto ends = make_pipe();
      if (!ends) return make_error("cannot create a pipe: {}", ends.error());
      if (child_reads) {
        setup.child_end = std::move(ends->read);
        setup.parent_end = std::move(ends->write);
      } else {
        setup.child_end = std::move(ends->write);
        setup.parent_end = std::move(ends->read);
      }
      break;
    }
  }
  return setup;
}

std::string_view env_key(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// environ, then the overrides, then the removals.
Result<std::vector<std::string>> build_environment(const SpawnOptions& options) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  auto erase_key = [&entries](std::string_view key) {
    std::erase_if(entries, [key](const std::string& entry) { return env_key(entry) == key; });
  };
  for (const auto& [name, value] : options.env_overrides) {
    if (name.empty() || name.find('=') != std::string::npos) {
      return make_error("invalid environment variable name \"{}\"", name);
    }
    if (auto clean = refuse_nul(name + value, fmt::format("the environment variable {}", name)); !clean) {
      return std::move(clean).take_error();
    }
    erase_key(name);
    entries.push_back(name + "=" + value);
  }
  for (const auto& name : options.env_removals) erase_key(name);
  return entries;
}

std::string search_path_of(const std::vector<std::string>& environment) {
  for (const auto& entry : environment) {
    if (env_key(entry) == "PATH") return entry.substr(entry.find('=') + 1);
  }
  return kDefaultSearchPath;
}

// Resolves a bare program name against the child's PATH. Relative and empty PATH entries are
// skipped: they would run whatever program sits in the current folder.
Result<std::string> resolve_program(const std::string& program, const std::vector<std::string>& environment) {
  if (program.find('/') != std::string::npos) return program;
  const std::string search = search_path_of(environment);
  int failure = ENOENT;
  std::string_view rest = search;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += program;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        failure = EACCES;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return make_error("{}", errno_text(failure));
}

// What the child reports through the error pipe when it cannot exec.
enum class ChildStage : int { streams, folder, privileges, exec };
struct ChildFailure {
  ChildStage stage;
  int error_number;
};

[[noreturn]] void child_fail(int error_fd, ChildStage stage) {
  const ChildFailure failure{stage, errno};
  // Nothing more can be done if the parent cannot be told; it then sees exit code 127.
  [[maybe_unused]] const ssize_t ignored = ::write(error_fd, &failure, sizeof failure);
  ::_exit(kExecFailedExitCode);
}

void close_fds_from(int first, long limit) {
  for (long fd = first; fd < limit; ++fd) ::close(static_cast<int>(fd));
}

// Everything the forked child needs, laid out before fork: it may not allocate.
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stream_fds[3] = {-1, -1, -1};
  // Copies of the handed descriptors, all above the numbers they take in the child.
  const int* handed = nullptr;
  int handed_count = 0;
  int error_fd = -1;
  const char* working_dir = nullptr;
  long fd_limit = 0;
  bool own_group = false;
  int death_signal = 0;
  pid_t parent = 0;
  bool without_capabilities = false;
  const sock_fprog* filter = nullptr;
};

// No capability in any set, and none to be gained by the exec that follows.
bool drop_privileges(const ChildPlan& plan) {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (plan.filter != nullptr && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, plan.filter) != 0) return false;
  if (!plan.without_capabilities) return true;
  // Kernels before ambient capabilities have none to clear.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) return false;
  // With nothing permitted before it, the exec cannot give root its usual set either: without new
  // privileges it keeps at most what the process held.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  return ::syscall(SYS_capset, &header, none) == 0;
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void run_child(const ChildPlan& plan) {
  if (plan.own_group) ::setpgid(0, 0);
  if (plan.death_signal != 0) {
    ::prctl(PR_SET_PDEATHSIG, plan.death_signal);
    // The parent may have ended before the request took hold.
    if (::getppid() != plan.parent) ::_exit(kExecFailedExitCode);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Network code in this process ignores SIGPIPE; the child's programs expect the default.
  ::signal(SIGPIPE, SIG_DFL);

  const int error_fd = plan.error_fd;
  for (int target = 0; target < 3; ++target) {
    if (plan.stream_fds[target] >= 0 && ::dup2(plan.stream_fds[target], target) < 0) {
      child_fail(error_fd, ChildStage::streams);
    }
  }
  for (int index = 0; index < plan.handed_count; ++index) {
    if (::dup2(plan.handed[index], kFirstPrivateFd + index) < 0) child_fail(error_fd, ChildStage::streams);
  }
  // Everything above the standard streams and the handed descriptors goes, except the error pipe
  // (close-on-exec itself).
  const auto first_closed = static_cast<unsigned>(kFirstPrivateFd + plan.handed_count);
  const auto below = static_cast<unsigned>(error_fd);
  if (below > first_closed && ::syscall(SYS_close_range, first_closed, below - 1, 0U) != 0) {
    close_fds_from(static_cast<int>(first_closed), error_fd);
  }
  if (::syscall(SYS_close_range, below + 1, ~0U, 0U) != 0) close_fds_from(error_fd + 1, plan.fd_limit);

  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) child_fail(error_fd, ChildStage::folder);
  if ((plan.without_capabilities || plan.filter != nullptr) && !drop_privileges(plan)) {
    child_fail(error_fd, ChildStage::privileges);
  }
  ::execve(plan.program, plan.argv, plan.envp);
  child_fail(error_fd, ChildStage::exec);
}

// A copy of `fd` at `lowest` or above, closed on exec.
Result<UniqueFd> copy_at_or_above(int fd, int lowest) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
  if (copy < 0) return make_error("{}", errno_text(errno));
  return UniqueFd(copy);
}

long descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(kFallbackFdLimit)) {
    return kFallbackFdLimit;
  }
  return static_cast<long>(limit.rlim_cur);
}

// Blocks SIGPIPE for this thread while writing to a child's stdin, so a child that stops reading
// makes write() fail with EPIPE instead of ending this process; a SIGPIPE raised meanwhile is
// consumed before the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &previous_);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec no_wait{};
      while (sigtimedwait(&pipe_set_, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_set_{};
  sigset_t previous_{};
  bool was_pending_ = false;
};

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

Result<Child> Child::spawn(const SpawnOptions& options) {
  if (options.argv.empty() || options.argv.front().empty()) return make_error("Failed to start a process: no program given");
  const std::string& argv0 = options.argv.front();
  auto fail = [&argv0](const std::string& why) { return make_error("Failed to start {}: {}", argv0, why); };

  for (std::size_t i = 0; i < options.argv.size(); ++i) {
    if (auto clean = refuse_nul(options.argv[i], fmt::format("argument {}", i)); !clean) return fail(clean.error());
  }
  auto environment = build_environment(options);
  if (!environment) return fail(environment.error());
  auto program = resolve_program(argv0, *environment);
  if (!program) return fail(program.error());
  std::string working_dir;
  if (options.working_dir) {
    working_dir = options.working_dir->string();
    if (working_dir.empty()) return fail("invalid working folder");
    if (auto clean = refuse_nul(working_dir, "the working folder"); !clean) return fail(clean.error());
  }

  auto in = setup_stream(options.stdin_mode, true);
  if (!in) return fail(in.error());
  auto out = setup_stream(options.stdout_mode, false);
  if (!out) return fail(out.error());
  auto err = setup_stream(options.stderr_mode, false);
  if (!err) return fail(err.error());
  auto error_pipe = make_pipe();
  if (!error_pipe) return fail(fmt::format("cannot create a pipe: {}", error_pipe.error()));
  // The handed descriptors take 3, 4, ...: their copies and the error pipe sit above those numbers,
  // so no dup2 in the child overwrites a descriptor it still has to copy.
  const int first_free = kFirstPrivateFd + static_cast<int>(options.handed_fds.size());
  std::vector<UniqueFd> handed_copies;
  std::vector<int> handed;
  for (const int fd : options.handed_fds) {
    auto copy = copy_at_or_above(fd, first_free);
    if (!copy) return fail(fmt::format("cannot hand over descriptor {}: {}", fd, copy.error()));
    handed.push_back(copy->get());
    handed_copies.push_back(std::move(*copy));
  }
  if (error_pipe->write.get() < first_free) {
    auto moved = copy_at_or_above(error_pipe->write.get(), first_free);
    if (!moved) return fail(fmt::format("cannot create a pipe: {}", moved.error()));
    error_pipe->write = std::move(*moved);
  }
  sock_fprog filter{};
  if (!options.syscall_filter.empty()) {
    filter.len = static_cast<unsigned short>(options.syscall_filter.size());
    filter.filter = const_cast<sock_filter*>(options.syscall_filter.data());
  }

  // Everything the child touches is laid out before fork: it may not allocate.
  std::vector<char*> argv_pointers;
  argv_pointers.reserve(options.argv.size() + 1);
  for (const auto& arg : options.argv) argv_pointers.push_back(const_cast<char*>(arg.c_str()));
  argv_pointers.push_back(nullptr);
  std::vector<char*> env_pointers;
  env_pointers.reserve(environment->size() + 1);
  for (auto& entry : *environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  ChildPlan plan;
  plan.program = program->c_str();
  plan.argv = argv_pointers.data();
  plan.envp = env_pointers.data();
  plan.stream_fds[0] = in->child_end.get();
  plan.stream_fds[1] = out->child_end.get();
  plan.stream_fds[2] = err->child_end.get();
  plan.handed = handed.data();
  plan.handed_count = static_cast<int>(handed.size());
  plan.error_fd = error_pipe->write.get();
  plan.working_dir = options.working_dir ? working_dir.c_str() : nullptr;
  plan.fd_limit = descriptor_limit();
  plan.own_group = options.own_process_group;
  plan.death_signal = options.parent_death_signal.value_or(0);
  plan.parent = ::getpid();
  plan.without_capabilities = options.without_capabilities;
  plan.filter = options.syscall_filter.empty() ? nullptr : &filter;

  const pid_t pid = ::fork();
  if (pid < 0) return fail(errno_text(errno));
  if (pid == 0) run_child(plan);
  // Set from both sides, so the group exists before the parent can signal it.
  if (options.own_process_group) ::setpgid(pid, pid);

  in->child_end.reset();
  out->child_end.reset();
  err->child_end.reset();
  error_pipe->write.reset();

  ChildFailure failure{};
  ssize_t got = 0;
  do {
    got = ::read(error_pipe->read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    int raw = 0;
    wait_blocking(pid, raw);
    if (got != static_cast<ssize_t>(sizeof failure)) return fail("the child failed before running the program");
    switch (failure.stage) {
      case ChildStage::streams:
        return fail(fmt::format("cannot set up the standard streams: {}", errno_text(failure.error_number)));
      case ChildStage::folder:
        return fail(fmt::format("cannot enter {}: {}", working_dir, errno_text(failure.error_number)));
      case ChildStage::privileges:
        return fail(fmt::format("cannot drop its privileges: {}", errno_text(failure.error_number)));
      case ChildStage::exec:
        break;
    }
    return fail(errno_text(failure.error_number));
  }

  Child child;
  child.pid_ = pid;
  child.group_ = options.own_process_group;
  child.ends_with_group_ = options.own_process_group && options.ends_with_its_group;
  child.stdin_fd_ = in->parent_end.release();
  child.stdout_fd_ = out->parent_end.release();
  child.stderr_fd_ = err->parent_end.release();
  // Without pidfd support waits fall back to polling.
  child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      group_(std::exchange(other.group_, false)),
      ends_with_group_(std::exchange(other.ends_with_group_, false)),
      leader_exited_(std::exchange(other.leader_exited_, false)),
      status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    group_ = std::exchange(other.group_, false);
    ends_with_group_ = std::exchange(other.ends_with_group_, false);
    leader_exited_ = std::exchange(other.leader_exited_, false);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

void Child::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

Result<void> Child::write_stdin(std::string_view data) {
  if (stdin_fd_ < 0) return make_error("the child's standard input is not a pipe");
  SigpipeBlock sigpipe_block;
  while (!data.empty()) {
    const ssize_t written = ::write(stdin_fd_, data.data(), std::min(kStdinChunk, data.size()));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return make_error("{}", errno_text(errno));
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return success();
}

Result<CapturedRun> run_captured(SpawnOptions options, std::string_view stdin_data, std::chrono::milliseconds limit) {
  options.stdin_mode = Stdio::pipe;
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  const auto deadline = Clock::now() + limit;
  auto spawned = Child::spawn(options);
  if (!spawned) return std::move(spawned).take_error();
  Child& child = *spawned;
  const std::string& argv0 = options.argv.front();
  auto timed_out = [&]() -> Error {
    [[maybe_unused]] auto killed = child.kill();
    child.wait();
    return make_error("{} did not finish within {} ms", argv0, limit.count());
  };

  CapturedRun run;
  if (stdin_data.empty()) child.close_stdin();
  for (int fd : {child.stdin_fd(), child.stdout_fd(), child.stderr_fd()}) {
    if (fd >= 0 && !set_nonblocking(fd)) return make_error("Failed to run {}: {}", argv0, errno_text(errno));
  }

  SigpipeBlock sigpipe_block;
  std::size_t written = 0;
  bool stdout_open = true;
  bool stderr_open = true;
  std::string buffer(kReadChunk, '\0');
  auto drain = [&buffer](int fd, std::string& into) {
    // Answers whether the stream is still open.
    while (true) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got > 0) {
        into.append(buffer.data(), static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  };

  while (child.stdin_fd() >= 0 || stdout_open || stderr_open) {
    const auto remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return timed_out();
    pollfd entries[3];
    nfds_t count = 0;
    int stdin_slot = -1;
    int stdout_slot = -1;
    int stderr_slot = -1;
    if (child.stdin_fd() >= 0) {
      stdin_slot = static_cast<int>(count);
      entries[count++] = pollfd{child.stdin_fd(), POLLOUT, 0};
    }
    if (stdout_open) {
      stdout_slot = static_cast<int>(count);
      entries[count++] = pollfd{child.stdout_fd(), POLLIN, 0};
    }
    if (stderr_open) {
      stderr_slot = static_cast<int>(count);
      entries[count++] = pollfd{child.stderr_fd(), POLLIN, 0};
    }
    const int ready = ::poll(entries, count, poll_timeout(remaining));
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int error_number = errno;
      [[maybe_unused]] auto killed = child.kill();
      child.wait();
      return make_error("Failed to run {}: {}", argv0, errno_text(error_number));
    }
    if (stdin_slot >= 0 && entries[stdin_slot].revents != 0) {
      const std::size_t size = std::min(kStdinChunk, stdin_data.size() - written);
      const ssize_t put = ::write(child.stdin_fd(), stdin_data.data() + written, size);
      if (put > 0) {
        written += static_cast<std::size_t>(put);
        if (written == stdin_data.size()) child.close_stdin();
      } else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // EPIPE: the child stopped reading; what it did read is its business.
        child.close_stdin();
      }
    }
    if (stdout_slot >= 0 && entries[stdout_slot].revents != 0) stdout_open = drain(child.stdout_fd(), run.stdout_text);
    if (stderr_slot >= 0 && entries[stderr_slot].revents != 0) stderr_open = drain(child.stderr_fd(), run.stderr_text);
  }

  const auto remaining = deadline - Clock::now();
  auto status = child.wait_for(std::max(std::chrono::ceil<std::chrono::milliseconds>(remaining),
                                        std::chrono::milliseconds::zero()));
  if (!status) return timed_out();
  run.status = *status;
  return run;
}

std::string spawn_failure_cause(const std::string& spawn_error, const std::string& program) {
  const std::string prefix = fmt::format("Failed to start {}: ", program);
  return spawn_error.starts_with(prefix) ? spawn_error.substr(prefix.size()) : spawn_error;
}

}  // namespace qbh::platform
