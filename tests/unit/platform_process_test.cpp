/*
 * Exercises child processes against real programs: starting them, feeding and capturing their
 * streams, signalling, waiting and reaping. Small helpers build SpawnOptions, which go either to
 * Child::spawn, where the test drives the child step by step, or to run_captured, which does the
 * whole run under a time limit. Children report back through pipes or files in a temporary folder.
 * Checks on /proc tell a reaped child from a zombie, since a zombie keeps its entry.
 */
#include "platform/process.hpp"

#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>

namespace qbh::platform {
namespace {

using namespace std::chrono_literals;
using qbh::testing::read_text;
using qbh::testing::ScopedEnv;
using qbh::testing::TempDir;
using qbh::testing::write_text;
using ::testing::HasSubstr;

// Generous: these bound waits for children that end at once, not a speed requirement.
constexpr auto kGenerousWait = 10s;
// Room for a run that must finish normally.
constexpr auto kRunLimit = 20s;

SpawnOptions command(std::vector<std::string> argv) {
  SpawnOptions options;
  options.argv = std::move(argv);
  return options;
}

// Takes the options by value, so it can wrap the result of command() directly inside a case table.
SpawnOptions in_folder(SpawnOptions options, const std::filesystem::path& dir) {
  options.working_dir = dir;
  return options;
}

// An argument appended after the script arrives in it as $0. Tests pass file paths that way, so
// the paths need no quoting inside the script.
SpawnOptions shell(const std::string& script) { return command({"/bin/sh", "-c", script}); }

// A process is gone once its /proc entry is gone: a zombie still has one.
bool process_gone(pid_t pid) { return !std::filesystem::exists(fmt::format("/proc/{}", pid)); }

// For processes reaped by someone else at an unknown moment. Where the call under test must have
// reaped the child itself, the tests use process_gone without polling.
bool wait_until_gone(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return process_gone(pid);
}

// Reads one line from a child's stdout pipe: the child says it is ready.
std::string read_line(int fd) {
  // Reads byte by byte so that nothing after the newline is taken from the pipe. End of file or an
  // error also ends the line, and what was read so far is returned.
  std::string line;
  char ch = 0;
  while (::read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
  return line;
}

TEST(PlatformExitStatus, DescribesCodesAndSignals) {
  // Of code and signal, one is set in each case: a child either exits by itself or is ended by a
  // signal.
  struct Case {
    ExitStatus status;
    const char* text;
    bool success;
  };
  const Case cases[] = {
      {{.code = 0, .signal = std::nullopt}, "exit status: 0", true},
      {{.code = 1, .signal = std::nullopt}, "exit status: 1", false},
      {{.code = std::nullopt, .signal = SIGKILL}, "signal: 9 (SIGKILL)", false},
      {{.code = std::nullopt, .signal = SIGTERM}, "signal: 15 (SIGTERM)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.status.describe(), c.text);
    EXPECT_EQ(c.status.success(), c.success);
  }
}

TEST(PlatformProcess, ReportsHowTheChildEnded) {
  struct Case {
    const char* script;
    std::string describe;
  };
  // $$ is the shell's own pid, so the last two scripts end the very child being waited for.
  const Case cases[] = {
      {"exit 0", "exit status: 0"},
      {"exit 1", "exit status: 1"},
      {"exit 42", "exit status: 42"},
      {"kill -KILL $$", "signal: 9 (SIGKILL)"},
      {"kill -TERM $$", "signal: 15 (SIGTERM)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = Child::spawn(shell(c.script));
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_EQ(child->wait().describe(), c.describe);
    // Asking again answers the same status without waiting on a pid that is no longer ours.
    ASSERT_TRUE(child->try_wait().has_value());
    EXPECT_EQ(child->try_wait()->describe(), c.describe);
  }
}

TEST(PlatformProcess, ChildSeesWorkingFolderAndEnvironment) {
  TempDir dir;
  const auto work = dir / "work dir";
  std::filesystem::create_directories(work);
  const auto report = dir / "report.txt";
  // One variable for each rule: left alone, overridden, removed, and both overridden and removed.
  ScopedEnv kept("QBH_TEST_KEPT", "inherited");
  ScopedEnv replaced("QBH_TEST_REPLACED", "old");
  ScopedEnv removed("QBH_TEST_REMOVED", "present");
  ScopedEnv both("QBH_TEST_BOTH", "present");

  // ${NAME-unset} prints "unset" only if the variable is absent, not if it is empty. The final
  // grep counts the entries for the replaced variable, since a duplicate would not show in its
  // value.
  SpawnOptions options = shell(
      "{ pwd; echo \"kept=$QBH_TEST_KEPT\"; echo \"set=$QBH_TEST_SET\"; echo \"replaced=$QBH_TEST_REPLACED\";"
      " echo \"removed=${QBH_TEST_REMOVED-unset}\"; echo \"both=${QBH_TEST_BOTH-unset}\";"
      " env | grep -c '^QBH_TEST_REPLACED='; } > \"$0\"");
  options.argv.push_back(report.string());
  options.working_dir = work;
  options.env_overrides = {{"QBH_TEST_SET", "a value; with $pecial chars"},
                           {"QBH_TEST_REPLACED", "new"},
                           {"QBH_TEST_BOTH", "overridden"}};
  // QBH_TEST_BOTH is also among the overrides; the expected "both=unset" shows that a removal
  // wins.
  options.env_removals = {"QBH_TEST_REMOVED", "QBH_TEST_BOTH"};
  auto child = Child::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(child->wait().success());

  // The path is made canonical in case the temporary folder is reached through a link, as the
  // shell reports the resolved one. The closing 1 is the grep count.
  EXPECT_EQ(read_text(report), std::filesystem::canonical(work).string() +
                                   "\nkept=inherited\nset=a value; with $pecial chars\nreplaced=new\n"
                                   "removed=unset\nboth=unset\n1\n");
}

TEST(PlatformProcess, ArgumentsArriveUnchangedWithoutAShell) {
  const std::vector<std::string> args = {"two words", "$(touch /tmp/never)", "'quoted'", "", "a\"b\\c", "*"};
  // printf repeats its format for each argument, so each one gets its own bracketed line and the
  // empty string still shows as [].
  SpawnOptions options{.argv = {"/usr/bin/printf", "[%s]\n"}};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  auto run = run_captured(options, "", kRunLimit);
  ASSERT_TRUE(run.ok()) << run.error();
  std::string expected;
  for (const auto& arg : args) expected += "[" + arg + "]\n";
  EXPECT_EQ(run->stdout_text, expected);
}

TEST(PlatformProcess, FindsBareProgramNamesOnTheChildsPath) {
  TempDir dir;
  const auto bin = dir / "bin";
  write_text(bin / "qbh-fake-tool", "#!/bin/sh\necho \"fake tool $1\"\n");
  std::filesystem::permissions(bin / "qbh-fake-tool", std::filesystem::perms(0755));
  write_text(bin / "qbh-not-executable", "#!/bin/sh\necho ran\n");
  std::filesystem::permissions(bin / "qbh-not-executable", std::filesystem::perms(0644));

  {
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    auto run = run_captured(command({"qbh-fake-tool", "hello"}), "", kRunLimit);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->stdout_text, "fake tool hello\n");

    // A file that is found but may not be executed is reported as a permission problem, not as a
    // missing program.
    auto denied = Child::spawn(command({"qbh-not-executable"}));
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error(), "Failed to start qbh-not-executable: Permission denied");
  }
  // A PATH override is the one the child runs with, so it is the one searched.
  SpawnOptions overridden{.argv = {"qbh-fake-tool", "again"}};
  // The parent's PATH is back to its former value here and does not name the temporary folder, so
  // finding the tool shows that the override was searched.
  overridden.env_overrides = {{"PATH", bin.string()}};
  auto run = run_captured(overridden, "", kRunLimit);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->stdout_text, "fake tool again\n");
}

TEST(PlatformProcess, SpawnFailuresAreErrors) {
  TempDir dir;
  struct Case {
    SpawnOptions options;
    std::string error;
  };
  const Case cases[] = {
      {command({"qbh-no-such-program"}), "Failed to start qbh-no-such-program: No such file or directory"},
      {command({"/nonexistent/qbh-program"}), "Failed to start /nonexistent/qbh-program: No such file or directory"},
      {in_folder(command({"/bin/true"}), dir / "missing"),
       fmt::format("Failed to start /bin/true: cannot enter {}: No such file or directory", (dir / "missing").string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // A failed exec and a folder that cannot be entered both come back as errors of spawn itself,
    // so callers need not guess them from an exit status.
    auto child = Child::spawn(c.options);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), c.error);
  }
  // Default options have an empty argv, so there is no program to start.
  EXPECT_FALSE(Child::spawn(SpawnOptions{}).ok());
}

TEST(PlatformProcess, CapturesStdoutAndStderrSeparately) {
  auto run = run_captured(shell("echo out; echo err >&2; echo more out; exit 3"), "", kRunLimit);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->stdout_text, "out\nmore out\n");
  EXPECT_EQ(run->stderr_text, "err\n");
  // A nonzero exit is a result and not an error: run.ok() holds, and the code is in the status.
  EXPECT_EQ(run->status.code, 3);
}

TEST(PlatformProcess, FeedsALargeStdinWhileDrainingBothOutputs) {
  // Several times a pipe's capacity in every direction: a writer that does not read meanwhile deadlocks.
  std::string payload;
  // Grows line by line to at least 3 MiB; the line numbers make lost or reordered blocks show up
  // in the comparison.
  for (int i = 0; payload.size() < (3u << 20); ++i) payload += fmt::format("line {} of the payload\n", i);
  auto run = run_captured(shell("tee /dev/stderr"), payload, kRunLimit);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run->status.success());
  EXPECT_EQ(run->stdout_text.size(), payload.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(run->stdout_text == payload);
  EXPECT_TRUE(run->stderr_text == payload);
}

TEST(PlatformProcess, AChildThatStopsReadingStdinIsNoFailure) {
  const std::string payload(4u << 20, 'x');
  // The shell ends with most of the 4 MiB unread, so the writer meets a closed pipe. That has to
  // end the feeding without failing the run.
  auto run = run_captured(shell("head -c 10 >/dev/null; echo read some"), payload, kRunLimit);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->stdout_text, "read some\n");
  EXPECT_TRUE(run->status.success());
}

TEST(PlatformProcess, RunCapturedKillsAndReapsAChildAtTheLimit) {
  TempDir dir;
  const auto pid_file = dir / "pid";
  // exec keeps the pid, so the number the shell writes is also that of the sleep which has to be
  // killed at the limit.
  SpawnOptions options = shell("echo $$ > \"$0\"; exec sleep 30");
  options.argv.push_back(pid_file.string());
  auto run = run_captured(options, "", 300ms);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "/bin/sh did not finish within 300 ms");
  const pid_t pid = std::stoi(read_text(pid_file));
  // Checked without polling: the child must already be reaped when run_captured returns.
  EXPECT_TRUE(process_gone(pid));
}

TEST(PlatformProcess, TerminateEndsAChildAndAnIgnoredTerminateNeedsKill) {
  auto plain = Child::spawn(command({"sleep", "30"}));
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_FALSE(plain->try_wait().has_value());
  ASSERT_TRUE(plain->terminate().ok());
  auto ended = plain->wait_for(kGenerousWait);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->signal, SIGTERM);

  // "ready" is printed after the trap is set, so the SIGTERM below cannot arrive too early. The
  // ignored signal stays ignored across exec, which is why the sleep survives it.
  SpawnOptions stubborn = shell("trap '' TERM; echo ready; exec sleep 30");
  stubborn.stdout_mode = Stdio::pipe;
  auto child = Child::spawn(stubborn);
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_EQ(read_line(child->stdout_fd()), "ready");
  ASSERT_TRUE(child->terminate().ok());
  EXPECT_FALSE(child->wait_for(300ms).has_value());
  ASSERT_TRUE(child->kill().ok());
  EXPECT_EQ(child->wait().describe(), "signal: 9 (SIGKILL)");
  // Reaped: its pid may belong to someone else now, so signals are no longer sent.
  EXPECT_TRUE(child->kill().ok());
  EXPECT_TRUE(child->terminate().ok());
  EXPECT_EQ(child->wait().describe(), "signal: 9 (SIGKILL)");
}

TEST(PlatformProcess, WaitForAnswersNothingWhileTheChildRuns) {
  auto child = Child::spawn(shell("sleep 0.3; exit 7"));
  ASSERT_TRUE(child.ok()) << child.error();
  // A wait that runs out leaves the child alone, so the second wait can still collect its real
  // exit code.
  EXPECT_FALSE(child->wait_for(10ms).has_value());
  auto status = child->wait_for(kGenerousWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 7);
}

TEST(PlatformProcess, InheritedDescriptorsDoNotReachTheChild) {
  TempDir dir;
  const auto marker = dir / "marker-file";
  write_text(marker, "x");
  // Opened without close-on-exec, as third-party code might.
  const int leaky = ::open(marker.c_str(), O_RDONLY);
  // Below 3 it would be a standard stream, which the child receives in any case and which would
  // make the test meaningless.
  ASSERT_GE(leaky, 3);
  // Confirms that the listing would show this file's name if the descriptor were passed on.
  ASSERT_EQ(std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", leaky)), marker);

  auto run = run_captured(shell("ls -l /proc/self/fd/"), "", kRunLimit);
  ::close(leaky);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_THAT(run->stdout_text, HasSubstr("/proc/"));  // ls's own folder descriptor: the listing is real
  EXPECT_THAT(run->stdout_text, ::testing::Not(HasSubstr("marker-file")));
}

TEST(PlatformProcess, HandedDescriptorsArriveInTheirOrderAndNoOthers) {
  TempDir dir;
  write_text(dir / "second", "2");
  write_text(dir / "first", "1");
  // These two are opened close-on-exec, so they reach the program only because they are handed
  // over. The third one lacks that flag and has to be held back all the same.
  const int second = ::open((dir / "second").c_str(), O_RDONLY | O_CLOEXEC);
  const int first = ::open((dir / "first").c_str(), O_RDONLY | O_CLOEXEC);
  const int kept_back = ::open((dir / "first").c_str(), O_RDONLY);
  ASSERT_GT(first, second);
  // Prints descriptor 3, then 4, and adds "more" if there is a 5. The closing true keeps the
  // absent 5 from becoming a failing exit status.
  SpawnOptions options = shell("cat <&3; cat <&4; [ -e /proc/$$/fd/5 ] && echo more; true");
  // Position decides the number in the child: second becomes 3 and first becomes 4, so the output
  // is "2" followed by "1".
  options.handed_fds = {second, first};
  auto run = run_captured(options, "", kRunLimit);
  ::close(first);
  ::close(second);
  ::close(kept_back);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->stdout_text, "21") << run->stderr_text;
}

TEST(PlatformProcess, WithoutCapabilitiesTheProgramHoldsNoneAndGainsNone) {
  // grep is started directly, so /proc/self/status describes the very program that was launched
  // with these options.
  SpawnOptions options = command({"grep", "-E", "^(CapInh|CapPrm|CapEff|CapAmb|NoNewPrivs):", "/proc/self/status"});
  options.without_capabilities = true;
  auto run = run_captured(options, "", kRunLimit);
  ASSERT_TRUE(run.ok()) << run.error();
  // Zero masks mean no capability in any of the four sets listed, and NoNewPrivs at 1 keeps a
  // later exec from granting new ones.
  for (const char* set : {"CapInh:\t0000000000000000", "CapPrm:\t0000000000000000", "CapEff:\t0000000000000000",
                          "CapAmb:\t0000000000000000", "NoNewPrivs:\t1"}) {
    EXPECT_THAT(run->stdout_text, HasSubstr(set));
  }
}

TEST(PlatformProcess, ASystemCallFilterAnswersInsteadOfTheSystem) {
  TempDir dir;
  SpawnOptions options = shell("mkdir \"$0\"");
  options.argv.push_back((dir / "made").string());
  // Two filter steps. If the loaded number equals call, the jump offset 0 goes on to the next
  // step, which answers EPERM; otherwise the offset 1 skips that step and lands on what follows.
  const auto refuse = [](std::uint32_t call) {
    return std::vector<sock_filter>{{BPF_JMP | BPF_JEQ | BPF_K, 0, 1, call}, {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | EPERM}};
  };
  // Has to come first: it loads the system call number that the comparisons below work on.
  options.syscall_filter = {{BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)}};
  // A mkdir program may use either call, and some architectures have no plain mkdir, hence the
  // guard.
  for (auto call : {
#ifdef __NR_mkdir
           static_cast<std::uint32_t>(__NR_mkdir),
#endif
           static_cast<std::uint32_t>(__NR_mkdirat)}) {
    for (const auto& step : refuse(call)) options.syscall_filter.push_back(step);
  }
  // Reached by calls that matched none of the comparisons. A filter must end in a return, and the
  // shell needs its other calls to work.
  options.syscall_filter.push_back({BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW});
  auto run = run_captured(options, "", kRunLimit);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_FALSE(run->status.success());
  // mkdir receives an ordinary error and can report it; the filter does not kill the process.
  EXPECT_THAT(run->stderr_text, HasSubstr("Operation not permitted"));
  EXPECT_FALSE(std::filesystem::exists(dir / "made"));
}

TEST(PlatformProcess, NullStdinGivesEndOfFile) {
  auto run = run_captured(shell("cat; echo done"), "", kRunLimit);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->stdout_text, "done\n");

  TempDir dir;
  SpawnOptions options = shell("cat > \"$0\"");
  options.argv.push_back((dir / "out").string());
  auto child = Child::spawn(options);  // stdin is the null device by default
  ASSERT_TRUE(child.ok()) << child.error();
  auto status = child->wait_for(kGenerousWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  // The shell creates the file before cat starts, so an empty file means that cat met the end of
  // its input at once.
  EXPECT_EQ(read_text(dir / "out"), "");
}

TEST(PlatformProcess, PipesCarryDataBothWays) {
  SpawnOptions options = command({"cat"});
  options.stdin_mode = Stdio::pipe;
  options.stdout_mode = Stdio::pipe;
  auto child = Child::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_GE(child->stdin_fd(), 0);
  ASSERT_GE(child->stdout_fd(), 0);
  // stderr was not requested as a pipe, so there is no descriptor for it.
  EXPECT_EQ(child->stderr_fd(), -1);
  const std::string text = "round trip\n";
  // The text is far smaller than a pipe's capacity, so one write takes it whole and cannot block.
  ASSERT_EQ(::write(child->stdin_fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // cat runs until its input ends; without this the wait at the end would never return.
  child->close_stdin();
  EXPECT_EQ(child->stdin_fd(), -1);
  EXPECT_EQ(read_line(child->stdout_fd()) + "\n", text);
  EXPECT_TRUE(child->wait().success());
}

TEST(PlatformProcess, DestructorKillsAndReapsAHeldChild) {
  pid_t pid = -1;
  {
    auto child = Child::spawn(command({"sleep", "30"}));
    ASSERT_TRUE(child.ok()) << child.error();
    pid = child->pid();
    ASSERT_GT(pid, 0);
  }
  int raw = 0;
  // -1 with ECHILD means that the child was already reaped. A child still running would give 0,
  // and an unreaped one its pid.
  EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(process_gone(pid));
}

TEST(PlatformProcess, MovingHandsOverTheChildAndAssignmentReapsTheOldOne) {
  auto first = Child::spawn(command({"sleep", "30"}));
  auto second = Child::spawn(command({"sleep", "30"}));
  ASSERT_TRUE(first.ok() && second.ok());
  const pid_t first_pid = first->pid();
  const pid_t second_pid = second->pid();

  Child holder = std::move(*first);
  EXPECT_EQ(first->pid(), -1);
  EXPECT_EQ(holder.pid(), first_pid);
  EXPECT_FALSE(holder.try_wait().has_value());  // the moved-from Child did not take it down

  // The assignment has to end and reap the sleep that holder had until now, before it takes over
  // the second one. The check that follows does not poll.
  holder = std::move(*second);
  EXPECT_TRUE(process_gone(first_pid));
  EXPECT_EQ(holder.pid(), second_pid);
  EXPECT_FALSE(holder.try_wait().has_value());
}

TEST(PlatformProcess, DetachLeavesTheChildRunningAndReapsItLater) {
  TempDir dir;
  SpawnOptions options = shell("sleep 0.3; echo finished > \"$0\"");
  options.argv.push_back((dir / "done").string());
  auto child = Child::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  // Kept before detach, after which the Child answers -1.
  const pid_t pid = child->pid();
  child->detach();
  EXPECT_EQ(child->pid(), -1);
  // Unlike a reaped child, where a signal is quietly skipped and reported as fine, a detached one
  // gives an error.
  EXPECT_FALSE(child->kill().ok());
  child = Child::spawn(command({"/bin/true"}));  // the old Child's destruction must not kill it

  EXPECT_TRUE(wait_until_gone(pid));  // no zombie: the background waiter reaped it
  // The script writes the file before it ends, so it is complete once the process is gone.
  EXPECT_EQ(read_text(dir / "done"), "finished\n");
}

TEST(PlatformProcess, SignalsByPid) {
  auto child = Child::spawn(command({"sleep", "30"}));
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(terminate_pid(child->pid()).ok());
  // The signal was sent by pid, outside the Child object, which still reaps the process and
  // reports how it ended.
  EXPECT_EQ(child->wait().signal, SIGTERM);

  auto other = Child::spawn(command({"sleep", "30"}));
  ASSERT_TRUE(other.ok()) << other.error();
  ASSERT_TRUE(kill_pid(other->pid()).ok());
  EXPECT_EQ(other->wait().signal, SIGKILL);

  // 0 and -1 would signal a process group or every process.
  for (const pid_t pid : {0, -1}) {
    SCOPED_TRACE(pid);
    EXPECT_FALSE(terminate_pid(pid).ok());
    EXPECT_FALSE(kill_pid(pid).ok());
  }
}

}  // namespace
}  // namespace qbh::platform

namespace qbh::platform {
namespace {

// A supervisor that starts a worker of its own: with its own process group, stopping the supervisor
// stops the worker too, so nothing is left running.
TEST(ProcessGroup, TerminateReachesTheChildsOwnChildren) {
  qbh::testing::TempDir dir;
  const auto worker_pid_file = dir / "worker.pid";
  SpawnOptions options;
  // $! is the pid of the background sleep. The wait keeps the shell alive, so both are running
  // when the signal is sent.
  options.argv = {"/bin/sh", "-c", fmt::format("sleep 30 & echo $! > {}; wait", worker_pid_file.string())};
  options.own_process_group = true;
  auto child = Child::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(worker_pid_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The redirection creates the file before echo writes into it, so seeing the file does not mean
  // that the pid is in it yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const pid_t worker = std::stoi(qbh::testing::read_text(worker_pid_file));
  ASSERT_TRUE(std::filesystem::exists(fmt::format("/proc/{}", worker)));

  ASSERT_TRUE(child->terminate().ok());
  ASSERT_TRUE(child->wait_for(std::chrono::seconds(10)).has_value());
  // The worker was in the group; once signalled it ends and init reaps it.
  bool worker_gone = false;
  while (!worker_gone && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10)) {
    const std::string stat_path = fmt::format("/proc/{}/stat", worker);
    // A zombie counts as ended, since the moment of its reaping is up to another process. In the
    // stat line the state follows the command name in parentheses, so a zombie shows as ") Z ".
    worker_gone = !std::filesystem::exists(stat_path) ||
                  qbh::testing::read_text(stat_path).find(") Z ") != std::string::npos;
    if (!worker_gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(worker_gone);
}

}  // namespace
}  // namespace qbh::platform
