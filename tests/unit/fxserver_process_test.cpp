/*
 * Drives the FXServer commands against a fake server program and compares their replies with what
 * really happened: the processes in /proc, the events sent, the console output and the log. The
 * main fixture registers the commands in a table and sends calls through a dispatcher, whose reply
 * callback settles a promise the test waits on. Commands and direct calls of the process functions
 * work on the same server state, so a server started by a command can be stopped by a direct call
 * with other timings. The fake leaves a record of its working directory, arguments and
 * environment, and a test has to wait for that record before it relies on the fake being up. Tests
 * of readiness polling, the command table and the database record need no server and do without
 * the fixture.
 */
#include "app/cleanup.hpp"
#include "command_layer/command_table.hpp"
#include "command_layer/dispatcher.hpp"
#include "commands/fxserver/process_commands.hpp"
#include "fakes/fake_update_server.hpp"
#include "fxserver/fxserver_process.hpp"
#include "fxserver/fxserver_state.hpp"
#include "mariadb/database_config.hpp"
#include "support/command_modes.hpp"
#include "support/fake_opener.hpp"
#include "support/fake_server_folder.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <thread>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::fake_fxserver_program;

// Both values are distinctive so that a plain text search can show whether they turn up in the
// console output, the log or the arguments.
constexpr const char* kCfxKey = "cfxk_SECRETKEY1234567890_abcdef";
constexpr const char* kDbPassword = "db-Pa55-word-SECRET";

// Used for the registered commands and for direct calls alike. A server that ignores SIGTERM costs
// a test the full stop grace of 2 s, so tests that stop such a server directly copy these timings
// and lower that field.
fxserver::ProcessTimings short_timings() {
  fxserver::ProcessTimings timings;
  timings.stop_grace = 2s;
  timings.kill_wait = 10s;
  timings.readiness_request_timeout = 2s;
  timings.readiness_retry_pause = 100ms;
  return timings;
}

// A zombie keeps its /proc entry, so this answers true only once the process has ended and has
// also been reaped. That makes it a check on the application's own child handling; for processes
// that someone else reaps, use process_ended.
bool process_gone(pid_t pid) { return !stdfs::exists(fmt::format("/proc/{}", pid)); }

// Children of this test process running the fake (or its launcher, before the exec).
std::set<pid_t> fake_children() {
  std::set<pid_t> out;
  const pid_t self = ::getpid();
  std::error_code error;
  // Passing the error code makes an unreadable /proc open as an empty range instead of throwing.
  for (const auto& entry : stdfs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Process directories have purely numeric names; entries such as "self" or "meminfo" are
    // skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read. The line then stays empty, no
    // parentheses are found and the entry is skipped.
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The process name may itself contain spaces or parentheses, so it runs from the first "(" to
    // the last ")". For "42 (run.sh) S 7 ..." the name is "run.sh", and the scan after the closing
    // parenthesis reads state S and parent 7.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    // Zombies are left out because they no longer run anything. The kernel cuts this name at 15
    // characters, so the comparison works only for program names no longer than that.
    if (parent == self && state != 'Z' && (comm == testing::fake_fxserver::kProcessName || comm == "run.sh")) {
      out.insert(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return out;
}

// Keeps the order in which the object yields its keys, so comparing the result with a list checks
// the order of the fields as well as their names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Gives a test a whole application with the process commands registered, an empty server folder to
// put launchers in, and the environment the fake is started with. The helpers ok() and err()
// record a test failure when a command goes the other way, so a test need only compare the value
// or the message.
class FxServerProcess : public ::testing::Test {
 protected:
  // The dispatcher is built on the still empty table and the commands are added in the body, so
  // registration has finished before a test can make its first call.
  FxServerProcess() : dispatcher_(table_, app_.handle()) { fxserver::register_process_commands(table_, short_timings()); }

  // The body runs before the members are destroyed, so the state and the event sink it needs are
  // still there. The result is dropped because a test may already have stopped its server.
  ~FxServerProcess() override {
    // Whatever a test left running ends with it.
    (void)fxserver::stop_fxserver(state(), app_.handle().events(), short_timings());
  }

  // Turns the callback style of the dispatcher into a blocking call. A command may reply on the
  // calling thread or on another one; the promise covers both.
  app::CommandResult call(const std::string& name, const Json& args = Json::object(),
                          std::chrono::milliseconds limit = 60s) {
    // The promise is shared because the callback can outlive this function: after a timeout a late
    // reply still needs something valid to settle. Sharing also keeps the lambda copyable, which a
    // promise captured by value would not.
    auto settled = std::make_shared<std::promise<app::CommandResult>>();
    auto reply = settled->get_future();
    dispatcher_.invoke(app::CommandCall{name, args, "main", [settled](app::CommandResult result) {
                                          settled->set_value(std::move(result));
                                        }});
    if (reply.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "no reply from " << name;
      // The timeout is already recorded as a failure. Returning an error as well lets the caller
      // carry on without a special case.
      return make_error("no reply");
    }
    return reply.get();
  }
  // On failure the caller gets a null value and the test goes on. A check such as
  // ok("stop_fxserver").is_null() would then hold, but the failed expectation in here still fails
  // the test.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto result = call(name, args);
    // The message operands are evaluated only when the expectation fails, so error() is read only
    // from a result that holds one.
    EXPECT_TRUE(result.ok()) << name << ": " << result.error();
    return result.ok() ? *result : Json();
  }
  // The counterpart of ok(): an unexpected success is recorded with its value, and the empty
  // string returned then matches none of the expected messages.
  std::string err(const std::string& name, const Json& args = Json::object()) {
    auto result = call(name, args);
    EXPECT_FALSE(result.ok()) << name << " answered " << (result.ok() ? result->dump() : "");
    return result.ok() ? std::string() : result.error();
  }
  // Compares with true rather than converting, so the null value that ok() returns after a failed
  // command reads as not running instead of throwing.
  bool running() { return ok("is_fxserver_running") == true; }
  fxserver::FxServerState& state() { return app_.handle().get<fxserver::FxServerState>(); }
  Json start() { return ok("start_fxserver", {{"serverPath", folder.path().string()}}); }

  // Filters the events recorded so far, in their recorded order. The counts cover the whole test,
  // so after a restart two "fxserver-started" events are expected, not one.
  std::vector<shell::RecordedEvent> events_named(const std::string& name) {
    std::vector<shell::RecordedEvent> out;
    for (auto& event : app_.shell().events()) {
      if (event.event == name) out.push_back(event);
    }
    return out;
  }

  // Polls until the command answers false, within a generous bound.
  bool becomes_not_running(std::chrono::milliseconds limit = 15s) {
    // The limit is checked between probes only. A single probe goes through call() and may itself
    // wait up to 60 s for its reply.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!running()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // A complete, valid configuration that tests change by erasing or replacing keys. The unknown
  // last key is there on purpose: the launch has to succeed in spite of it.
  Json launch_config() {
    return {{"server_path", folder.path().string()},
            {"tx_data_path", (folder.path() / "txData").string()},
            {"cfx_key", kCfxKey},
            {"server_name", "My Test Server"},
            {"database",
             {{"host", "127.0.0.1"}, {"port", 3307}, {"database", "game_db"}, {"username", "game_user"}, {"password", kDbPassword}}},
            {"recipe_url", "https://example.invalid/recipe.yaml"},
            {"some_future_key", true}};
  }

  // The order of these members matters. The dispatcher is constructed from the table and the
  // application, so both come before it, and the fake's environment is set up before the
  // application and outlives it.
  testing::FakeFxServerEnv fake_env;
  testing::TestApp app_;
  app::CommandTable table_;
  app::Dispatcher dispatcher_;
  testing::FakeServerFolder folder{fake_fxserver_program()};
};

// Takes one server through its whole life: start, reply, event, running, stop, and a second stop
// that finds nothing to do.
TEST_F(FxServerProcess, StartRunStopThroughTheCommands) {
  folder.add_launcher();
  folder.add_launcher("7290");  // the top launcher wins over artifact folders
  EXPECT_FALSE(running());

  ::testing::internal::CaptureStdout();
  const Json info = start();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(keys_of(info), (std::vector<std::string>{"pid", "txadmin_port", "txadmin_url", "txadmin_pin"}));
  const pid_t pid = info["pid"].get<pid_t>();
  EXPECT_EQ(info["txadmin_port"], fake_env.txadmin_port());
  EXPECT_EQ(info["txadmin_url"], fmt::format("http://localhost:{}", fake_env.txadmin_port()));
  EXPECT_TRUE(info["txadmin_pin"].is_null());

  const auto launcher = folder.path() / "run.sh";
  EXPECT_NE(printed.find(fmt::format("[FXServer] Starting from: {}\n", launcher.string())), std::string::npos) << printed;
  EXPECT_NE(printed.find(fmt::format("[FXServer] Working dir: {}\n", folder.path().string())), std::string::npos) << printed;
  // A launcher also exists in the folder 7290, so the missing artifact line shows that the search
  // ended at the top launcher.
  EXPECT_EQ(printed.find("Using highest version artifact"), std::string::npos) << printed;

  // The start command replies without waiting for the server to be up, so the record has to be
  // awaited before its contents are checked.
  const auto record = fake_env.wait_for_record(pid);
  ASSERT_TRUE(record) << "the fake never came up";
  // The fake reports its working directory with symbolic links resolved, so the expected path is
  // made canonical before comparing.
  EXPECT_EQ(stdfs::path((*record)["cwd"].get<std::string>()), stdfs::canonical(folder.path()));
  // The array holds the program path alone: the server is started without arguments.
  EXPECT_EQ((*record)["argv"], Json::array({fake_fxserver_program().string()}));
  EXPECT_EQ((*record)["env"]["TXADMIN_PORT"], std::to_string(fake_env.txadmin_port()));

  const auto started = events_named("fxserver-started");
  // Asserted rather than expected, because the next line indexes the first element.
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0].payload, Json(pid));
  EXPECT_TRUE(running());
  EXPECT_FALSE(process_gone(pid));

  EXPECT_TRUE(ok("stop_fxserver").is_null());
  const auto stopped = events_named("fxserver-stopped");
  ASSERT_EQ(stopped.size(), 1U);
  EXPECT_TRUE(stopped[0].payload.is_null());
  EXPECT_FALSE(running());
  EXPECT_TRUE(process_gone(pid)) << "stopped and reaped";

  // Nothing held: null again and no second event.
  EXPECT_TRUE(ok("stop_fxserver").is_null());
  EXPECT_EQ(events_named("fxserver-stopped").size(), 1U);
}

// The folder names have to be compared as numbers. As text "7290" sorts after "12000" and the
// older build would win; the folder "tools" has no number and must not disturb the choice. The
// working directory is then the chosen build folder, not the server folder.
TEST_F(FxServerProcess, StartsTheHighestBuildFromItsOwnFolder) {
  folder.add_launcher("7290");
  folder.add_launcher("12000");
  folder.add_folder("tools");
  ::testing::internal::CaptureStdout();
  const Json info = start();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const auto build = folder.path() / "12000";
  EXPECT_NE(printed.find(fmt::format("[FXServer] Using highest version artifact (12000): {}\n", (build / "run.sh").string())),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find(fmt::format("[FXServer] Working dir: {}\n", build.string())), std::string::npos) << printed;
  const auto record = fake_env.wait_for_record(info["pid"].get<pid_t>());
  ASSERT_TRUE(record);
  EXPECT_EQ(stdfs::path((*record)["cwd"].get<std::string>()), stdfs::canonical(build));
}

TEST_F(FxServerProcess, FailedStartsChangeNothing) {
  EXPECT_EQ(err("start_fxserver", {{"serverPath", folder.path().string()}}),
            fmt::format("run.sh not found at: {} or any subdirectories", folder.path().string()));

  // A launcher that can't be run: the cause under this command's own wording.
  const auto launcher = folder.add_launcher();
  // Mode 0644 leaves the launcher readable but without an execute bit. It is found by the search,
  // and the failure comes from the attempt to run it, which is the path that has to report the
  // system's own error text.
  stdfs::permissions(launcher, stdfs::perms(0644));
  const std::string failure = err("start_fxserver", {{"serverPath", folder.path().string()}});
  EXPECT_EQ(failure, "Failed to start FXServer: Permission denied");
  EXPECT_FALSE(running());
  EXPECT_TRUE(events_named("fxserver-started").empty());

  // The argument name is matched exactly: "server_path" does not stand in for "serverPath", and
  // the reply names the missing key.
  EXPECT_NE(err("start_fxserver", {{"server_path", folder.path().string()}}).find("missing required key serverPath"),
            std::string::npos);
}

TEST_F(FxServerProcess, ASecondStartIsRefusedWhileTheFirstRuns) {
  folder.add_launcher();
  const pid_t pid = start()["pid"].get<pid_t>();
  EXPECT_EQ(err("start_fxserver", {{"serverPath", folder.path().string()}}), "FXServer is already running");
  EXPECT_TRUE(running());
  EXPECT_FALSE(process_gone(pid));
  EXPECT_EQ(events_named("fxserver-started").size(), 1U);
}

// Sends six starts without waiting in between, so that they can overlap. One has to win and the
// other five have to be told that a server is already running.
TEST_F(FxServerProcess, OverlappingStartsLeaveExactlyOneChild) {
  folder.add_launcher();
  constexpr int kStarts = 6;
  std::vector<std::future<app::CommandResult>> replies;
  for (int i = 0; i < kStarts; ++i) {
    auto settled = std::make_shared<std::promise<app::CommandResult>>();
    replies.push_back(settled->get_future());
    dispatcher_.invoke(app::CommandCall{"start_fxserver", Json{{"serverPath", folder.path().string()}}, "main",
                                        [settled](app::CommandResult result) { settled->set_value(std::move(result)); }});
  }
  int started = 0;
  pid_t pid = -1;
  // The replies are read only after all starts have been sent; waiting inside the sending loop
  // would put the starts one after another and test nothing new.
  for (auto& reply : replies) {
    ASSERT_EQ(reply.wait_for(60s), std::future_status::ready);
    auto result = reply.get();
    if (result.ok()) {
      ++started;
      pid = (*result)["pid"].get<pid_t>();
    } else {
      EXPECT_EQ(result.error(), "FXServer is already running");
    }
  }
  EXPECT_EQ(started, 1);
  ASSERT_TRUE(fake_env.wait_for_record(pid));
  // Compares with what really runs, not with the replies. A losing start that had spawned a
  // process before giving up would show here as a second pid.
  EXPECT_EQ(fake_children(), std::set<pid_t>{pid});
  EXPECT_EQ(events_named("fxserver-started").size(), 1U);

  EXPECT_TRUE(ok("stop_fxserver").is_null());
  EXPECT_TRUE(fake_children().empty());
}

TEST_F(FxServerProcess, AServerThatEndsByItselfIsNoLongerRunning) {
  folder.add_launcher();
  // These settings have to be in place before start(), because the server receives its environment
  // when it is launched.
  fake_env.set(testing::fake_fxserver::kExitAfterVariable, "300");
  fake_env.set(testing::fake_fxserver::kExitCodeVariable, "3");
  const pid_t first = start()["pid"].get<pid_t>();
  EXPECT_TRUE(becomes_not_running());
  // The pid must be gone from /proc, not merely a zombie, so noticing the end of the server has to
  // include reaping it.
  EXPECT_TRUE(process_gone(first)) << "reaped when found ended";

  // The ended child is dropped and a new one starts.
  const pid_t second = start()["pid"].get<pid_t>();
  EXPECT_NE(second, first);
  EXPECT_EQ(events_named("fxserver-started").size(), 2U);
}

TEST_F(FxServerProcess, AServerThatIgnoresTheStopRequestIsKilled) {
  folder.add_launcher();
  fake_env.set(testing::fake_fxserver::kIgnoreSigtermVariable, "1");
  const pid_t pid = start()["pid"].get<pid_t>();
  // Without this wait the SIGTERM could arrive before the fake has begun to ignore it. The fake
  // would then end politely and the test would pass without the kill ever being needed.
  ASSERT_TRUE(fake_env.wait_for_record(pid)) << "the fake must have its signal handling in place";
  EXPECT_TRUE(ok("stop_fxserver").is_null());
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(running());
  EXPECT_EQ(events_named("fxserver-stopped").size(), 1U);
}

// A launcher that leaves a process of the server's group behind which ignores SIGTERM, as a game
// server started by its supervisor may: `launcher_end` is what the launcher does once that
// process runs ("exit 0" to end at once, or a wait that a SIGTERM ends).
stdfs::path write_group_launcher(const stdfs::path& folder, const std::string& launcher_end) {
  const auto member_pid = folder / "member.pid";
  // The inner script is in single quotes, so "$$" is the pid of that inner shell and not of the
  // launcher. It ignores SIGTERM first and publishes its pid afterwards, so whoever has read the
  // pid knows the trap is set. Writing to a ".tmp" name and renaming means the file never appears
  // half written. Started with "&" from a non-interactive shell, the process stays in the
  // launcher's process group.
  testing::write_text(folder / "run.sh", fmt::format("#!/bin/sh\n"
                                                     "sh -c 'trap \"\" TERM; echo $$ > \"{}.tmp\"; mv \"{}.tmp\" \"{}\"; "
                                                     "while :; do sleep 0.05; done' &\n"
                                                     "{}\n",
                                                     member_pid.string(), member_pid.string(), member_pid.string(),
                                                     launcher_end));
  stdfs::permissions(folder / "run.sh", stdfs::perms(0755));
  return member_pid;
}

// Returns nothing when the file does not appear in time. Once it exists it can be parsed at once,
// because the launcher puts it in place with a rename.
std::optional<pid_t> wait_for_pid_file(const stdfs::path& file, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    if (stdfs::exists(file, error)) return static_cast<pid_t>(std::stoi(testing::read_text(file)));
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// Gone, or ended and only waiting to be reaped by whoever adopted it.
bool process_ended(pid_t pid) {
  // The member process is a child of the launcher, not of this test. When the launcher dies
  // another process adopts it, and the moment of reaping is out of the application's hands, so a
  // zombie has to count as ended here.
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat;
  if (!std::getline(in, stat)) return true;
  const auto close = stat.rfind(')');
  // The state letter stands two characters after the last ")". In "42 (sh) Z 1" the parenthesis is
  // at index 6 and the Z at index 8. The size check keeps a truncated line from being read past
  // its end.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST_F(FxServerProcess, AStopWaitsUntilNoProcessOfTheServersGroupIsLeft) {
  // This launcher ends on SIGTERM while its child ignores it, so the group outlives its leader.
  // The loop sleeps in steps of 0.05 s because a shell runs its trap only after the current
  // foreground command has finished.
  const auto member_file = write_group_launcher(folder.path(), "trap 'exit 0' TERM\nwhile :; do sleep 0.05; done");
  const pid_t leader = start()["pid"].get<pid_t>();
  const auto member = wait_for_pid_file(member_file);
  ASSERT_TRUE(member) << "the launcher never started its child";

  std::vector<bool> member_ended_at_event;
  // The child is examined inside the callback, at the moment the event is sent. Looking after the
  // stop has returned could not tell an event sent too early from one sent at the right time.
  app_.shell().on_event([&](const shell::RecordedEvent& event) {
    if (event.event == "fxserver-stopped") member_ended_at_event.push_back(process_ended(*member));
  });
  fxserver::ProcessTimings timings = short_timings();
  // The stubborn child makes the stop use up the whole grace time, so it is cut from 2 s to 300
  // ms. The same value is the lower bound checked below: a shorter stop would mean that the group
  // was killed without its chance to end.
  timings.stop_grace = 300ms;
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(fxserver::stop_fxserver(state(), app_.handle().events(), timings).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - began, timings.stop_grace) << "the group was given its grace time";
  EXPECT_TRUE(process_ended(*member)) << "the child that ignored SIGTERM was killed with the group";
  EXPECT_TRUE(process_gone(leader));
  // The one-element vector checks two things at once: the event was sent exactly once, and the
  // child had ended by then.
  EXPECT_EQ(member_ended_at_event, std::vector<bool>{true}) << "reported stopped only once nothing was left";
  EXPECT_FALSE(running());
}

// Here the launcher exits by itself right after starting its child. Whether the server runs must
// therefore be judged by the process group and not by the launcher's pid.
TEST_F(FxServerProcess, TheServerRunsForAsLongAsItsGroupDoes) {
  const auto member_file = write_group_launcher(folder.path(), "exit 0");
  const pid_t leader = start()["pid"].get<pid_t>();
  const auto member = wait_for_pid_file(member_file);
  ASSERT_TRUE(member);
  // The launcher has ended; its child still serves, so the server still runs and a second start
  // would only collide with it.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(running());
  EXPECT_EQ(err("start_fxserver", {{"serverPath", folder.path().string()}}), "FXServer is already running");
  // The launcher has exited, yet its /proc entry remains as long as it is a zombie. Reaping it
  // early would free its pid for reuse, and a later signal to the group could then reach unrelated
  // processes.
  EXPECT_FALSE(process_gone(leader)) << "the ended launcher is kept unreaped, so its group id stays its own";

  fxserver::ProcessTimings timings = short_timings();
  timings.stop_grace = 200ms;
  ASSERT_TRUE(fxserver::stop_fxserver(state(), app_.handle().events(), timings).ok());
  EXPECT_TRUE(process_ended(*member));
  EXPECT_TRUE(process_gone(leader));
  EXPECT_FALSE(running());
  EXPECT_EQ(events_named("fxserver-stopped").size(), 1U);
}

// Covers the way out through the application's exit clean-up, which has its own timings, instead
// of the stop command.
TEST_F(FxServerProcess, TheExitCleanUpEndsTheWholeGroup) {
  const auto member_file = write_group_launcher(folder.path(), "trap 'exit 0' TERM\nwhile :; do sleep 0.05; done");
  start();
  const auto member = wait_for_pid_file(member_file);
  ASSERT_TRUE(member);
  app::CleanupTimings timings;
  // The child ignores SIGTERM, so the grace for the server is used up in full. The other three
  // belong to processes this test does not start and are kept short.
  timings.bot_grace = 10ms;
  timings.fxserver_grace = 200ms;
  timings.mariadb_grace = 10ms;
  timings.tunnel_grace = 10ms;
  app::cleanup_processes(app_.handle(), timings);
  EXPECT_TRUE(process_ended(*member));
  EXPECT_FALSE(running());
}

TEST_F(FxServerProcess, FirstLaunchHandsTheSetUpValuesOverInTheEnvironmentOnly) {
  folder.add_launcher();
  // Has to exist before the launch, so that everything logged during it is captured and can be
  // searched for the two secrets.
  testing::LogCapture logs;
  ::testing::internal::CaptureStdout();
  const Json info = ok("launch_fxserver_with_txadmin", {{"config", launch_config()}});
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(keys_of(info), (std::vector<std::string>{"pid", "txadmin_port", "txadmin_url", "txadmin_pin"}));
  const pid_t pid = info["pid"].get<pid_t>();

  const auto record = fake_env.wait_for_record(pid);
  ASSERT_TRUE(record);
  const Json& env = (*record)["env"];
  // What the server has to find in its environment. The port is a number in the configuration and
  // text here: 3307 becomes "3307".
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"TXHOST_DEFAULT_CFXKEY", kCfxKey},
      {"TXHOST_DEFAULT_NAME", "My Test Server"},
      {"TXADMIN_PORT", std::to_string(fake_env.txadmin_port())},
      {"TXADMIN_VERBOSE", "true"},
      {"TXADMIN_DATA_PATH", (folder.path() / "txData").string()},
      {"TXHOST_DEFAULT_DBHOST", "127.0.0.1"},
      {"TXHOST_DEFAULT_DBPORT", "3307"},
      {"TXHOST_DEFAULT_DBUSER", "game_user"},
      {"TXHOST_DEFAULT_DBPASS", kDbPassword},
      {"TXHOST_DEFAULT_DBNAME", "game_db"},
      {"TXHOST_DEFAULT_RECIPE", "https://example.invalid/recipe.yaml"},
  };
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    // The fallback text makes a missing variable fail as an ordinary comparison under its traced
    // name, and the remaining variables are still checked.
    EXPECT_EQ(env.value(name, std::string("<absent>")), value);
  }
  EXPECT_EQ(stdfs::path((*record)["cwd"].get<std::string>()), stdfs::canonical(folder.path()));
  EXPECT_EQ((*record)["argv"], Json::array({fake_fxserver_program().string()}));

  EXPECT_NE(printed.find(fmt::format("[FXServer] Launching from: {}\n", (folder.path() / "run.sh").string())),
            std::string::npos)
      << printed;
  // Matched as one unbroken block. The DBNAME line has to follow the DBUSER line directly, which
  // leaves no room for a password line between them.
  EXPECT_NE(printed.find("[FXServer] Setting database env vars:\n"
                         "[FXServer]   TXHOST_DEFAULT_DBHOST=127.0.0.1\n"
                         "[FXServer]   TXHOST_DEFAULT_DBPORT=3307\n"
                         "[FXServer]   TXHOST_DEFAULT_DBUSER=game_user\n"
                         "[FXServer]   TXHOST_DEFAULT_DBNAME=game_db\n"),
            std::string::npos)
      << printed;
  // The secrets reach neither the console, nor the log, nor the command line.
  for (const std::string secret : {kCfxKey, kDbPassword}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(printed.find(secret), std::string::npos);
    EXPECT_FALSE(logs.contains(secret));
    EXPECT_EQ((*record)["argv"].dump().find(secret), std::string::npos);
  }
  // The log may say which variables were set, but not their values: the name of the password
  // variable has to appear while the password itself, checked above, must not.
  EXPECT_TRUE(logs.contains("TXHOST_DEFAULT_DBPASS")) << "the log names the variables: " << logs.text();

  const auto started = events_named("fxserver-started");
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0].payload, Json(pid));
  EXPECT_TRUE(running());
}

TEST_F(FxServerProcess, FirstLaunchLeavesOutWhatItWasNotGiven) {
  folder.add_launcher();
  // Stale values in the application's own environment must not reach txAdmin's set-up either.
  fake_env.set("TXADMIN_DATA_PATH", "/stale/data");
  fake_env.set("TXHOST_DEFAULT_DBPASS", "stale-password");
  fake_env.set("TXHOST_DEFAULT_RECIPE", "https://stale.invalid/");
  // Covers two ways of not giving a value: the data path and the recipe are missing altogether,
  // while the database is present but null.
  Json config = launch_config();
  config.erase("tx_data_path");
  config.erase("recipe_url");
  config["database"] = nullptr;
  ::testing::internal::CaptureStdout();
  const Json info = ok("launch_fxserver_with_txadmin", {{"config", config}});
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const auto record = fake_env.wait_for_record(info["pid"].get<pid_t>());
  ASSERT_TRUE(record);
  for (const char* name : {"TXADMIN_DATA_PATH", "TXHOST_DEFAULT_RECIPE", "TXHOST_DEFAULT_DBHOST", "TXHOST_DEFAULT_DBPORT",
                           "TXHOST_DEFAULT_DBUSER", "TXHOST_DEFAULT_DBPASS", "TXHOST_DEFAULT_DBNAME"}) {
    SCOPED_TRACE(name);
    // The variable has to be absent, not merely empty. For the three set above this means that
    // inherited values are removed from the child's environment and not just left alone.
    EXPECT_FALSE((*record)["env"].contains(name));
  }
  EXPECT_EQ((*record)["env"]["TXHOST_DEFAULT_CFXKEY"], kCfxKey);
  EXPECT_EQ(printed.find("Setting database env vars"), std::string::npos) << printed;
}

// The launch with txAdmin and the plain start guard the same server. The refused launch must
// neither spawn a second process nor lose hold of the first one, which the stop at the end proves.
TEST_F(FxServerProcess, FirstLaunchNeverReplacesARunningServer) {
  folder.add_launcher();
  const pid_t pid = start()["pid"].get<pid_t>();
  EXPECT_EQ(err("launch_fxserver_with_txadmin", {{"config", launch_config()}}), "FXServer is already running");
  EXPECT_TRUE(running());
  EXPECT_EQ(fake_children(), std::set<pid_t>{pid});
  EXPECT_TRUE(ok("stop_fxserver").is_null());
  EXPECT_TRUE(process_gone(pid)) << "the first server was still tracked and is stopped";
}

TEST_F(FxServerProcess, FirstLaunchNeedsTheTopLauncherAndWellFormedSettings) {
  folder.add_launcher("7290");  // sub-folders are not searched here
  EXPECT_EQ(err("launch_fxserver_with_txadmin", {{"config", launch_config()}}),
            fmt::format("run.sh not found at: {}", (folder.path() / "run.sh").string()));

  struct Case {
    std::string label;
    std::function<void(Json&)> change;
    std::string fragment;
  };
  // Each entry damages one part of a valid configuration and names a piece of the expected
  // message. The port 70000 is refused because an unsigned 16-bit value ends at 65535.
  const std::vector<Case> cases = {
      {"missing key", [](Json& c) { c.erase("cfx_key"); }, "missing field `cfx_key`"},
      {"wrong type", [](Json& c) { c["server_name"] = 5; }, "invalid type: integer `5`, expected a string"},
      {"database without its password", [](Json& c) { c["database"].erase("password"); }, "missing field `password`"},
      {"database port out of range", [](Json& c) { c["database"]["port"] = 70000; }, "expected u16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Built anew for each case, so that the damage of one case does not carry over to the next.
    Json config = launch_config();
    c.change(config);
    const std::string failure = err("launch_fxserver_with_txadmin", {{"config", config}});
    // The folder still has no top launcher, yet the reply is about the arguments. The
    // configuration is therefore decoded before the launcher is looked for.
    EXPECT_NE(failure.find("invalid args `config` for command `launch_fxserver_with_txadmin`"), std::string::npos) << failure;
    EXPECT_NE(failure.find(c.fragment), std::string::npos) << failure;
  }
  EXPECT_TRUE(events_named("fxserver-started").empty());
}

TEST_F(FxServerProcess, WaitsForTheFakeTxAdminToAnswer) {
  folder.add_launcher();
  // Makes the fake answer as txAdmin on its port; the next variable sets a delay for it. start()
  // does not wait for that answer, so the wait command has to bridge the gap.
  fake_env.set(testing::fake_fxserver::kTxAdminVariable, "1");
  fake_env.set(testing::fake_fxserver::kTxAdminDelayVariable, "800");
  start();
  // The 30 s given to the command stay below the 60 s limit of call(), so even a server that never
  // answers would produce a reply of false rather than a missing one.
  EXPECT_EQ(ok("wait_for_txadmin_ready", {{"port", fake_env.txadmin_port()}, {"timeoutSeconds", 30}}), true);
}

// Calls the wait function directly, with small local servers in place of the fake program. Running
// out of time is a normal result, false, and not an error, so each case first asserts ok() and
// then looks at the value.
TEST(FxServerReadiness, OnlyAnAnswerBelow400CountsAndEveryWaitIsBounded) {
  const auto timings = short_timings();
  struct Case {
    std::string label;
    testing::FakeAnswer answer;
    std::uint32_t timeout_seconds;
    bool ready;
  };
  // The cases that must fail get 1 s, since they always use up their whole time. The others return
  // at the first answer and their 5 s are only a ceiling.
  const std::vector<Case> cases = {
      {"ok", testing::FakeAnswer::status_only(200), 5, true},
      {"redirect to the login page, not followed", testing::FakeAnswer::redirect("/login"), 5, true},
      {"not found keeps waiting", testing::FakeAnswer::status_only(404), 1, false},
      {"server error keeps waiting", testing::FakeAnswer::status_only(500), 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::FakeUpdateServer server;
    server.answer("/", c.answer);
    // The redirect target answers 404, so a client that followed the redirect would end up not
    // ready. The request count for this path checks the same thing directly.
    server.answer("/login", testing::FakeAnswer::status_only(404));
    auto ready = fxserver::wait_for_txadmin_ready(static_cast<std::uint16_t>(server.port()), c.timeout_seconds, timings);
    ASSERT_TRUE(ready.ok());
    EXPECT_EQ(*ready, c.ready);
    EXPECT_TRUE(server.requests_to("/login").empty());
    if (!c.ready) {
      // With a pause of 100 ms between attempts, 1 s leaves room for several. Two are enough to
      // show that a refused answer does not end the wait.
      EXPECT_GE(server.requests_to("/").size(), 2U) << "it asked again";
    }
  }

  {
    SCOPED_TRACE("no time at all sends nothing");
    testing::FakeUpdateServer server;
    server.answer("/", testing::FakeAnswer::status_only(200));
    // The server would answer 200 at once, so false together with an empty request list shows that
    // the time limit is checked before the first request.
    auto ready = fxserver::wait_for_txadmin_ready(static_cast<std::uint16_t>(server.port()), 0, timings);
    ASSERT_TRUE(ready.ok());
    EXPECT_FALSE(*ready);
    EXPECT_TRUE(server.requests().empty());
  }
  {
    SCOPED_TRACE("refused connections until the time is up");
    auto ready = fxserver::wait_for_txadmin_ready(testing::free_loopback_port(), 1, timings);
    ASSERT_TRUE(ready.ok());
    EXPECT_FALSE(*ready);
  }
  {
    SCOPED_TRACE("a request never outlasts the caller's limit");
    auto patient = timings;
    // The single request may take 20 s, the answer comes after 3 s and the caller allows 1 s. A
    // request given its full 20 s would see the 200 and report ready, so the remaining time has to
    // cap the request's own limit.
    patient.readiness_request_timeout = 20s;
    testing::FakeUpdateServer server;
    auto slow = testing::FakeAnswer::status_only(200);
    slow.delay = 3s;
    server.answer("/", slow);
    auto ready = fxserver::wait_for_txadmin_ready(static_cast<std::uint16_t>(server.port()), 1, patient);
    ASSERT_TRUE(ready.ok());
    EXPECT_FALSE(*ready) << "the answer came after the limit";
  }
}

// The same fixture under another suite name, for commands that need no running server.
class FxServerChecks : public FxServerProcess {};

TEST_F(FxServerChecks, ValidateServerKey) {
  struct Case {
    std::string key;
    bool valid;
  };
  // The prefix is matched exactly and at the very start, and the length limit lies between 10 and
  // 11. The length is counted in bytes: in the last entry three two-byte characters follow the
  // five-byte prefix, 5 + 6 = 11, which passes although it has only 8 characters.
  const std::vector<Case> cases = {
      {"cfxk_12345", false},  // 10 bytes
      {"cfxk_123456", true},  // 11 bytes
      {"CFXK_123456", false},
      {"cfxk-123456", false},
      {"xcfxk_123456", false},
      {"", false},
      {"cfxk_\xc3\xa9\xc3\xa9\xc3\xa9", true},  // 11 bytes, 8 characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ok("validate_server_key", {{"key", c.key}}), c.valid);
  }
}

TEST_F(FxServerChecks, RecipeAddressesByFramework) {
  const Json qbcore = ok("get_recipe_url", {{"framework", "qbcore"}});
  const Json esx = ok("get_recipe_url", {{"framework", "esx"}});
  ASSERT_TRUE(qbcore.is_string());
  ASSERT_TRUE(esx.is_string());
  EXPECT_EQ(qbcore, "https://raw.githubusercontent.com/qbcore-framework/txAdminRecipe/main/qbcore.yaml");
  // Only the start and the end of this address are pinned, so the repository name in between may
  // change without breaking the test.
  EXPECT_TRUE(esx.get<std::string>().starts_with("https://raw.githubusercontent.com/esx-framework/"));
  EXPECT_TRUE(esx.get<std::string>().ends_with("/main/recipe.yaml"));

  struct Case {
    std::string framework;
    Json expected;
  };
  // Letter case is ignored but spaces are not trimmed. An unknown framework is answered with null
  // and is not an error, which is why these cases go through ok() too.
  const std::vector<Case> cases = {
      {"QBCore", qbcore}, {"QBCORE", qbcore}, {"ESX", esx},           {" esx", nullptr},
      {"esx ", nullptr},  {"vrp", nullptr},   {"", nullptr},          {"qb-core", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.framework);
    EXPECT_EQ(ok("get_recipe_url", {{"framework", c.framework}}), c.expected);
  }
}

TEST_F(FxServerChecks, ServerPathCheck) {
  // Three separate folders, so that a launcher in one cannot make another look valid.
  testing::FakeServerFolder top(fake_fxserver_program());
  top.add_launcher();
  testing::FakeServerFolder nested(fake_fxserver_program());
  // The name is not a plain number, and the path must be accepted all the same.
  nested.add_launcher("7290-x");
  testing::FakeServerFolder bare(fake_fxserver_program());
  bare.add_folder("resources");
  const auto file = bare.add_file("server.cfg", "x");
  struct Case {
    std::string label;
    stdfs::path path;
    bool valid;
  };
  // A path that is a file or does not exist is answered with false; the command does not fail on
  // it.
  const std::vector<Case> cases = {
      {"top launcher", top.path(), true},
      {"launcher in a sub-folder", nested.path(), true},
      {"no launcher anywhere", bare.path(), false},
      {"a file", file, false},
      {"missing", bare.path() / "missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ok("check_server_path_valid", {{"serverPath", c.path.string()}}), c.valid);
  }
}

// Each opener lives in its own block, so the first is gone before the failing one is created and
// their recorded arguments do not mix.
TEST_F(FxServerChecks, OpenTxAdminInTheBrowser) {
  {
    testing::FakeOpener opener;
    EXPECT_TRUE(ok("open_txadmin_browser", {{"port", 40120}}).is_null());
    EXPECT_EQ(opener.arguments(), std::vector<std::string>{"http://localhost:40120"});
  }
  {
    // This opener reports failure, but the address still has to reach it: the error comes from the
    // attempt and not from an earlier check.
    testing::FakeOpener failing(4);
    const std::string failure = err("open_txadmin_browser", {{"port", 40121}});
    EXPECT_TRUE(failure.starts_with("Failed to open browser: ")) << failure;
    EXPECT_EQ(failing.arguments(), std::vector<std::string>{"http://localhost:40121"});
  }
  // The port does not fit 16 bits, so the call has to fail while its arguments are decoded, before
  // an address is built.
  EXPECT_NE(err("open_txadmin_browser", {{"port", 70000}}).find("expected u16"), std::string::npos);
}

TEST(FxServerCommandTable, EveryCommandWithItsMode) {
  app::CommandTable table;
  // Registered without timings, so the defaults apply; no command is run here.
  fxserver::register_process_commands(table);
  const testing::ExpectedModes expected = {
      {"is_fxserver_running", app::Mode::once},     {"open_txadmin_browser", app::Mode::once},
      {"get_recipe_url", app::Mode::once},          {"check_server_path_valid", app::Mode::once},
      {"validate_server_key", app::Mode::task},     {"start_fxserver", app::Mode::task},
      {"stop_fxserver", app::Mode::task},           {"launch_fxserver_with_txadmin", app::Mode::task},
      {"wait_for_txadmin_ready", app::Mode::task},
  };
  // The size catches a command that was registered but is missing from the list above, which a
  // check of the listed names alone would not notice.
  EXPECT_EQ(table.size(), expected.size());
  testing::expect_command_modes(table, expected);
}

TEST(DatabaseConfigRecord, DecodesAndWritesItsFiveKeys) {
  // The additional key must be accepted when reading and must not come back when the record is
  // written.
  const Json input = {{"host", "localhost"}, {"port", 3306}, {"database", "db"}, {"username", "u"}, {"password", "p"},
                      {"extra", 1}};
  auto config = mariadb::DatabaseConfig::from_json(input);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->port, 3306);
  // Checks the order of the keys too, and that "extra" was dropped.
  EXPECT_EQ(keys_of(config->to_json()), (std::vector<std::string>{"host", "port", "database", "username", "password"}));
  // The record is written out in full, password included, so text made from it does not belong in
  // the console or the log.
  EXPECT_EQ(config->to_json()["password"], "p");
  // An array has no keys to be missing, so the error has to name the wrong type as a whole and not
  // a field.
  auto not_object = mariadb::DatabaseConfig::from_json(Json::array());
  ASSERT_FALSE(not_object.ok());
  EXPECT_EQ(not_object.error(), "invalid type: sequence, expected struct DatabaseConfig");
}

}  // namespace
}  // namespace qbh
