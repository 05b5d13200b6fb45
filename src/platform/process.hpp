#pragma once
// Child processes: started from an argument vector (never through a shell), optional working folder
// and environment overrides, standard streams to the null device, a pipe or inherited, every other
// descriptor closed but the ones handed over. A child may be started with no capability at all and
// a system-call filter. A Child is always reaped: its destructor kills and waits for a child still
// held.
#include "core/result.hpp"

#include <linux/filter.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace qbh::platform {

enum class Stdio { null, inherit, pipe };

struct SpawnOptions {
  // Every member has an initializer, so designated initializers may name just the ones they need.
  std::vector<std::string> argv{};  // argv[0] is looked up on PATH when it has no "/"
  std::optional<std::filesystem::path> working_dir{};
  std::vector<std::pair<std::string, std::string>> env_overrides{};  // set on top of the inherited environment
  std::vector<std::string> env_removals{};  // removed after the overrides are applied: a removal wins
  Stdio stdin_mode = Stdio::null;
  Stdio stdout_mode = Stdio::null;
  Stdio stderr_mode = Stdio::null;
  // The child leads a process group of its own, and terminate/kill signal the whole group: a program
  // that starts children of its own (a server under its supervisor) leaves none of them behind.
  bool own_process_group = false;
  // With own_process_group: the child counts as ended (in try_wait, wait_for, wait) only once no
  // member of its group runs any more, for a launcher whose children go on serving after it ends.
  // Its leader is left unreaped until then, which keeps the group's id from being reused while it
  // is signalled.
  bool ends_with_its_group = false;
  // Sent to the child when the thread that spawned it ends. Only for a single-threaded spawner that
  // lives as long as the child should (a pool worker thread may end while its process goes on).
  std::optional<int> parent_death_signal{};
  // Descriptors the child keeps, as 3, 4, ... in this order.
  std::vector<int> handed_fds{};
  // The program runs with no capability and cannot gain one (no new privileges), even as root.
  bool without_capabilities = false;
  // A seccomp filter the program runs under (no new privileges for it either); none when empty.
  std::vector<sock_filter> syscall_filter{};
};

// How a child ended.
struct ExitStatus {
  std::optional<int> code{};    // set when it exited
  std::optional<int> signal{};  // set when a signal ended it
  bool success() const { return code && *code == 0; }
  std::string describe() const;  // "exit status: 1" or "signal: 9 (SIGKILL)"
};

// Child::spawn words its failures "Failed to start <program>: <cause>"; callers that word the failure
// themselves take the cause alone.
std::string spawn_failure_cause(const std::string& spawn_error, const std::string& program);

class Child {
 public:
  static Result<Child> spawn(const SpawnOptions& options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Descriptors of the pipes asked for; -1 otherwise. The Child owns and closes them.
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  void close_stdin();
  // Writes all of `data` to the stdin pipe, waiting while it is full. A child that no longer reads is
  // an error, never a SIGPIPE for this process.
  Result<void> write_stdin(std::string_view data);

  // Reaps the child when it has ended; none while it runs.
  std::optional<ExitStatus> try_wait();
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
  ExitStatus wait();
  bool has_exited() { return try_wait().has_value(); }

  // SIGTERM: asks the child to end.
  Result<void> terminate();
  // SIGKILL.
  Result<void> kill();
  // Gives up ownership without killing; a background waiter reaps the process when it ends.
  // Afterwards the Child holds no process: waits answer no status (wait() an empty ExitStatus),
  // terminate/kill fail and pid() is -1. Pipe descriptors stay with the Child.
  void detach();

 private:
  Child() = default;
  void release();
  // For a group leader: whether it has exited and no member of its group runs any more.
  bool group_ended();
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int pidfd_ = -1;  // process descriptor for waiting without polling; -1 when the kernel has none
  bool group_ = false;  // signals go to the child's process group
  bool ends_with_group_ = false;  // waits cover the whole group (ends_with_its_group)
  bool leader_exited_ = false;    // the group's leader has exited; it is reaped once the group is empty
  std::optional<ExitStatus> status_;
};

struct CapturedRun {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;
};

// Runs to completion feeding `stdin_data`, capturing both output streams. A child still running at
// `limit` is killed and the run is an error.
Result<CapturedRun> run_captured(SpawnOptions options, std::string_view stdin_data, std::chrono::milliseconds limit);

// SIGTERM / SIGKILL by process id, for processes the caller does not hold as a Child.
// A pid below 1 is refused: kill() would signal a whole process group or every process.
Result<void> terminate_pid(pid_t pid);
Result<void> kill_pid(pid_t pid);

}  // namespace qbh::platform
