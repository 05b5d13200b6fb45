#include "app/cleanup.hpp"
#include "commands/wireguard_tunnel/wireguard_tunnel_state.hpp"
#include "discord_bot/discord_bot_state.hpp"
#include "fxserver/fxserver_state.hpp"
#include "mariadb/mariadb_state.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;

// The 300 ms for the two servers leaves a shell time to run its trap; the bot and tunnel waits can
// be shorter because no process has to end there.
app::CleanupTimings short_timings() {
  app::CleanupTimings timings;
  timings.bot_grace = std::chrono::milliseconds(20);
  timings.fxserver_grace = std::chrono::milliseconds(300);
  timings.mariadb_grace = std::chrono::milliseconds(300);
  timings.tunnel_grace = std::chrono::milliseconds(20);
  return timings;
}

platform::Child spawn_script(const std::string& script) {
  platform::SpawnOptions options;
  options.argv = {"/bin/sh", "-c", script};
  auto child = platform::Child::spawn(options);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  return std::move(*child);
}

// An ended child keeps its /proc entry until its parent waits for it, so this is true only once
// the child has been reaped as well.
bool process_gone(pid_t pid) { return !stdfs::exists(fmt::format("/proc/{}", pid)); }

// Cuts each line after its first "] ", which removes the changing prefix and leaves text that can
// be compared exactly.
std::vector<std::string> messages(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out.push_back(line.substr(line.find("] ") + 2));
  return out;
}

// The second call shows that cleanup may be repeated. The tunnel lines appear even with no tunnel,
// while the bot and the servers log nothing when idle.
TEST(Cleanup, WithNothingRunningItOnlyLogs) {
  testing::TestApp app;
  testing::LogCapture logs;
  app::cleanup_processes(app.handle(), short_timings());
  app::cleanup_processes(app.handle(), short_timings());
  const std::vector<std::string> once = {"Starting process cleanup", "Cleaning up WireGuard tunnel",
                                         "WireGuard tunnel cleanup complete", "Process cleanup complete"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(messages(logs.text()), twice);
}

TEST(Cleanup, ChildThatEndsOnTheRequestIsAskedFirst) {
  testing::TestApp app;
  testing::TempDir dir;
  testing::LogCapture logs;
  const auto marker = dir / "asked";
  auto& fx = app.handle().get<fxserver::FxServerState>();
  // The shell runs its trap only between commands, so the loop sleeps in steps of 50 ms; one long
  // sleep would outlast the 300 ms grace period.
  fx.child = spawn_script(fmt::format("trap 'echo term > {}; exit 0' TERM; while :; do sleep 0.05; done", marker.string()));
  const pid_t pid = fx.child->pid();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the shell install its trap

  app::cleanup_processes(app.handle(), short_timings());
  EXPECT_FALSE(fx.child.has_value());
  EXPECT_TRUE(stdfs::exists(marker)) << "SIGTERM came before the kill";
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(logs.contains(fmt::format("Stopping FXServer (PID: {})", pid)));
  EXPECT_TRUE(logs.contains("FXServer stopped"));
}

TEST(Cleanup, ChildThatIgnoresTheRequestIsKilledAndReaped) {
  testing::TestApp app;
  testing::LogCapture logs;
  auto& maria = app.handle().get<mariadb::MariaDBProcessState>();
  // An ignored signal stays ignored across exec, so the sleep itself ignores SIGTERM and only the
  // kill can end it before its 30 s are over.
  maria.process.put(spawn_script("trap '' TERM; exec sleep 30"));
  pid_t child_pid = 0;
  {
    // The inner block releases the slot before the cleanup has to take the process out of it.
    auto held = maria.process.lock();
    child_pid = maria.process.value(held)->pid();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  app::cleanup_processes(app.handle(), short_timings());
  EXPECT_FALSE(maria.process.has_value());
  EXPECT_TRUE(process_gone(child_pid));
  int status = 0;
  EXPECT_EQ(::waitpid(child_pid, &status, WNOHANG), -1) << "already reaped";
  EXPECT_TRUE(logs.contains(fmt::format("Stopping MariaDB (PID: {})", child_pid)));
  EXPECT_TRUE(logs.contains("MariaDB stopped"));

  // A second run finds the slots empty.
  app::cleanup_processes(app.handle(), short_timings());
  // Searches from the first "MariaDB stopped" onwards, so the first run's own lines do not match.
  EXPECT_EQ(logs.text().find("Stopping MariaDB", logs.text().find("MariaDB stopped")), std::string::npos);
}

TEST(Cleanup, ChildThatAlreadyEndedIsStillStopped) {
  testing::TestApp app;
  testing::LogCapture logs;
  auto& fx = app.handle().get<fxserver::FxServerState>();
  fx.child = spawn_script("exit 0");
  // Makes sure the child has ended before the cleanup starts; the slot is still filled and must be
  // emptied.
  ASSERT_TRUE(fx.child->wait_for(std::chrono::seconds(10)).has_value());
  app::cleanup_processes(app.handle(), short_timings());
  EXPECT_FALSE(fx.child.has_value());
  EXPECT_TRUE(logs.contains("FXServer stopped"));
}

TEST(Cleanup, BotAndTunnelStepsRunWhatTheirStateHolds) {
  testing::TestApp app;
  testing::LogCapture logs;
  std::atomic<bool> bot_stopped{false};
  std::atomic<bool> tunnel_down{false};
  auto& bot = app.handle().get<discord_bot::DiscordBotState>();
  bot.running = true;
  bot.stop_bot = [&](std::stop_token) { bot_stopped = true; };
  auto& shared = *app.handle().get<wireguard_tunnel::WireGuardTunnelState>().client;
  auto& client = shared.client;
  client.set_state(wireguard::ConnectionState::connected);
  client.stats_loop_running = true;
  // Stands in for the application's event channel; the tunnel's end is recognised by the event it
  // sends.
  client.app_handle = [&](std::string_view event, const Json&) -> Result<void> {
    if (event == "tunnel-disconnected") tunnel_down = true;
    return success();
  };

  app::cleanup_processes(app.handle(), short_timings());
  // The flags may be set by other threads after the cleanup has returned, hence the atomics and
  // this wait of at most 10 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((!bot_stopped || !tunnel_down) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(bot_stopped);
  EXPECT_TRUE(tunnel_down);
  {
    // The client is shared with the tunnel's own work, so its fields are read under its mutex.
    std::lock_guard held(shared.mutex);
    EXPECT_FALSE(client.stats_loop_running);
    EXPECT_EQ(client.state(), wireguard::ConnectionState::disconnected);
  }
  const auto lines = messages(logs.text());
  const std::vector<std::string> expected = {"Starting process cleanup", "Stopping Discord bot",
                                             "Discord bot cleanup initiated", "Cleaning up WireGuard tunnel",
                                             "WireGuard tunnel cleanup complete", "Process cleanup complete"};
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace qbh
