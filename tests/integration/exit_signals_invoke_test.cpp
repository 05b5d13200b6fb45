// A logout, kill, closed terminal, Ctrl+\ or a reader that went away ends the headless runner the
// way Quit does: the exit clean-up stops the game server it started, so no process of its group
// outlives it.
#include "platform/process.hpp"
#include "platform/process_group.hpp"
#include "support/fake_server_folder.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace qbh {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kLineBound = std::chrono::seconds(30);
constexpr auto kExitBound = std::chrono::seconds(30);

// The next line the runner prints, or an empty text when none comes in time.
std::string next_line(int fd, std::string& pending) {
  const auto deadline = Clock::now() + kLineBound;
  while (pending.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  const auto end = pending.find('\n');
  if (end == std::string::npos) return {};
  std::string line = pending.substr(0, end);
  pending.erase(0, end + 1);
  return line;
}

bool process_alive(int pid) { return std::filesystem::exists(fmt::format("/proc/{}", pid)); }

TEST(ExitSignalsThroughInvoke, EachSignalRunsTheCleanUpAndStopsTheServer) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    testing::XdgSandbox xdg;
    testing::FakeFxServerEnv fake;
    testing::FakeServerFolder folder(testing::fake_fxserver_program());
    folder.add_launcher();
    testing::TempDir logs;

    auto runner = platform::Child::spawn({.argv = {QBH_INVOKE_PATH, "-"},
                                          .stdin_mode = platform::Stdio::pipe,
                                          .stdout_mode = platform::Stdio::pipe,
                                          .stderr_mode = platform::Stdio::pipe});
    ASSERT_TRUE(runner.ok()) << runner.error();
    const std::string call = json::array({"start_fxserver", {{"serverPath", folder.path().string()}}}).dump() + "\n";
    ASSERT_EQ(::write(runner->stdin_fd(), call.data(), call.size()), static_cast<ssize_t>(call.size()));

    std::string pending;
    int server_pid = 0;
    // Events come first; the answer carries the server's process id.
    while (server_pid == 0) {
      const std::string line = next_line(runner->stdout_fd(), pending);
      ASSERT_FALSE(line.empty()) << "no answer from start_fxserver";
      const json parsed = json::parse(line);
      ASSERT_FALSE(parsed.contains("err")) << line;
      if (parsed.contains("ok")) server_pid = parsed["ok"]["pid"].get<int>();
    }
    ASSERT_GT(server_pid, 0);
    ASSERT_TRUE(process_alive(server_pid));

    ASSERT_TRUE(::kill(runner->pid(), signal) == 0);
    const auto status = runner->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kExitBound));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 128 + signal) << status->describe();
    std::string errors;
    char buffer[4096];
    for (ssize_t got; (got = ::read(runner->stderr_fd(), buffer, sizeof buffer)) > 0;) {
      errors.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_NE(errors.find(fmt::format("Received SIG{}; cleaning up before exit", sigabbrev_np(signal))),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("FXServer stopped"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Process cleanup complete"), std::string::npos) << errors;
    EXPECT_FALSE(process_alive(server_pid));
    EXPECT_FALSE(platform::group_has_live_members(server_pid));
    if (process_alive(server_pid)) ::kill(-server_pid, SIGKILL);
  }
}

// `qbh-invoke - | head -1`: once head has its line and is gone, the next answer can't be written.
// That ends the runner through its clean-up instead of a SIGPIPE that would leave the server running.
TEST(ExitSignalsThroughInvoke, AReaderThatWentAwayEndsTheRunnerThroughItsCleanUp) {
  testing::XdgSandbox xdg;
  testing::FakeFxServerEnv fake;
  testing::FakeServerFolder folder(testing::fake_fxserver_program());
  folder.add_launcher();
  const std::string pipeline = fmt::format("'{}' - | head -n 1", QBH_INVOKE_PATH);
  auto shell = platform::Child::spawn({.argv = {"/bin/sh", "-c", pipeline},
                                       .stdin_mode = platform::Stdio::pipe,
                                       .stdout_mode = platform::Stdio::pipe,
                                       .stderr_mode = platform::Stdio::pipe});
  ASSERT_TRUE(shell.ok()) << shell.error();
  const std::string start = json::array({"start_fxserver", {{"serverPath", folder.path().string()}}}).dump() + "\n";
  ASSERT_TRUE(shell->write_stdin(start));

  // The one line head passes on is the start's event, which carries the server's process id.
  std::string pending;
  const std::string first = next_line(shell->stdout_fd(), pending);
  ASSERT_FALSE(first.empty()) << "no line from the pipeline";
  const json event = json::parse(first);
  ASSERT_EQ(event["event"], "fxserver-started") << first;
  const int server_pid = event["payload"].get<int>();
  ASSERT_TRUE(process_alive(server_pid));

  // Head may still be on its way out when an answer is written, so calls go on until the runner ends.
  const std::string ask = json::array({"is_fxserver_running", json::object()}).dump() + "\n";
  std::optional<platform::ExitStatus> status;
  const auto deadline = Clock::now() + kExitBound;
  while (!status && Clock::now() < deadline) {
    static_cast<void>(shell->write_stdin(ask));
    status = shell->wait_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(status.has_value()) << "the runner did not end";
  std::string errors;
  char buffer[4096];
  for (ssize_t got; (got = ::read(shell->stderr_fd(), buffer, sizeof buffer)) > 0;) {
    errors.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_NE(errors.find("qbh-invoke: standard output: Broken pipe; ending"), std::string::npos) << errors;
  EXPECT_NE(errors.find("FXServer stopped"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Process cleanup complete"), std::string::npos) << errors;
  EXPECT_FALSE(platform::group_has_live_members(server_pid));
  if (process_alive(server_pid)) ::kill(-server_pid, SIGKILL);
}

}  // namespace
}  // namespace qbh
