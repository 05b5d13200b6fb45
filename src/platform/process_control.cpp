#include "platform/process.hpp"

#include "platform/process_detail.hpp"
#include "platform/process_group.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <poll.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

// A child's life once it runs: waiting for it (or for its whole process group), signalling it, and
// reaping it, never signalling a process id that may have been handed on.
namespace qbh::platform {

namespace process_detail {

std::string errno_text(int error_number) { return std::generic_category().message(error_number); }

int wait_blocking(pid_t pid, int& raw) {
  int result = 0;
  do {
    result = ::waitpid(pid, &raw, 0);
  } while (result < 0 && errno == EINTR);
  return result;
}

int poll_timeout(Clock::duration remaining) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<int>::max()));
}

}  // namespace process_detail

namespace {

using process_detail::Clock;
using process_detail::errno_text;
using process_detail::poll_timeout;
using process_detail::wait_blocking;

// Polling pauses while waiting without a process descriptor: short at first, since most waits end fast.
constexpr std::chrono::milliseconds kFirstPollPause{1};
constexpr std::chrono::milliseconds kLongestPollPause{20};

ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

Result<void> send_group_signal(pid_t leader, int signal_number) {
  if (::kill(-leader, signal_number) != 0) {
    return make_error("Failed to signal process group {}: {}", leader, errno_text(errno));
  }
  return success();
}

Result<void> send_signal(pid_t pid, int signal_number) {
  if (pid <= 0) return make_error("Refusing to signal process id {}", pid);
  if (::kill(pid, signal_number) != 0) return make_error("Failed to signal process {}: {}", pid, errno_text(errno));
  return success();
}

}  // namespace

std::string ExitStatus::describe() const {
  if (code) return fmt::format("exit status: {}", *code);
  if (signal) {
    const char* abbreviation = sigabbrev_np(*signal);
    if (abbreviation != nullptr) return fmt::format("signal: {} (SIG{})", *signal, abbreviation);
    return fmt::format("signal: {}", *signal);
  }
  return "exit status: unknown";
}

Child::~Child() { release(); }

void Child::release() {
  if (pid_ > 0 && !status_) {
    ::kill(group_ ? -pid_ : pid_, SIGKILL);
    int raw = 0;
    wait_blocking(pid_, raw);
  }
  for (int* fd : {&stdin_fd_, &stdout_fd_, &stderr_fd_, &pidfd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  pid_ = -1;
  leader_exited_ = false;
  status_.reset();
}

bool Child::group_ended() {
  if (!leader_exited_) {
    siginfo_t info{};
    int result = 0;
    do {
      // WNOWAIT: the leader stays a zombie, so its id can't be handed to a new process meanwhile.
      result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result == 0 && info.si_pid == 0) return false;
    leader_exited_ = true;
  }
  return !group_has_live_members(pid_);
}

std::optional<ExitStatus> Child::try_wait() {
  if (status_ || pid_ <= 0) return status_;
  if (ends_with_group_ && !group_ended()) return std::nullopt;
  int raw = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(pid_, &raw, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return std::nullopt;
  // ECHILD: someone else reaped it (SIGCHLD ignored); the status is lost, but the pid is no longer ours.
  status_ = result == pid_ ? decode_status(raw) : ExitStatus{};
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  return status_;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto pause = kFirstPollPause;
  while (true) {
    if (auto status = try_wait()) return status;
    if (pid_ <= 0) return std::nullopt;
    const auto remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return std::nullopt;
    // Once the leader has exited its descriptor stays readable; the rest of the group is polled.
    if (pidfd_ >= 0 && !leader_exited_) {
      pollfd entry{pidfd_, POLLIN, 0};
      ::poll(&entry, 1, poll_timeout(remaining));
    } else {
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, remaining));
      pause = std::min(pause * 2, kLongestPollPause);
    }
  }
}

ExitStatus Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return ExitStatus{};
  auto pause = kFirstPollPause;
  while (ends_with_group_ && !group_ended()) {
    if (!leader_exited_) {
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      continue;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPollPause);
  }
  int raw = 0;
  const pid_t result = wait_blocking(pid_, raw);
  status_ = result == pid_ ? decode_status(raw) : ExitStatus{};
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  return *status_;
}

Result<void> Child::terminate() {
  // Once reaped, the pid may already belong to another process.
  if (status_) return success();
  if (pid_ <= 0) return make_error("No process is held");
  return group_ ? send_group_signal(pid_, SIGTERM) : send_signal(pid_, SIGTERM);
}

Result<void> Child::kill() {
  if (status_) return success();
  if (pid_ <= 0) return make_error("No process is held");
  return group_ ? send_group_signal(pid_, SIGKILL) : send_signal(pid_, SIGKILL);
}

void Child::detach() {
  if (pid_ > 0 && !status_) {
    const pid_t pid = pid_;
    try {
      std::thread([pid] {
        int raw = 0;
        wait_blocking(pid, raw);
      }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the process stays a zombie until this process ends, which is harmless.
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
  leader_exited_ = false;
  status_.reset();
}

Result<void> terminate_pid(pid_t pid) { return send_signal(pid, SIGTERM); }

Result<void> kill_pid(pid_t pid) { return send_signal(pid, SIGKILL); }

}  // namespace qbh::platform
