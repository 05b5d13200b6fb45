// Starting, stopping and describing the private MariaDB server through its commands: with small
// stand-in programs where only the process matters, and with a real server where MariaDB does.
#include "command_layer/command_table.hpp"
#include "commands/mariadb/service_commands.hpp"
#include "core/unique_fd.hpp"
#include "database/client_runner.hpp"
#include "mariadb/mariadb_config.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/mariadb_service.hpp"
#include "mariadb/mariadb_state.hpp"
#include "mariadb/reinitialise.hpp"
#include "mariadb/running_server.hpp"
#include "support/command_modes.hpp"
#include "support/free_port.hpp"
#include "support/mariadb_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qbh::mariadb {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr const char* kRootPassword = "r00t:pa/ss@word\"'\\";
constexpr auto kReplyLimit = 120s;
constexpr auto kProcessEndLimit = 10s;

// Holds a port with a listening socket, as another program would.
class PortHolder {
 public:
  PortHolder() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_.get(), 1) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot hold a port";
    }
    port_ = ntohs(address.sin_port);
  }
  std::uint16_t port() const { return port_; }

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A stand-in program: a shell script.
void write_script(const stdfs::path& file, const std::string& body, bool executable = true) {
  stdfs::create_directories(file.parent_path());
  write_text(file, "#!/bin/sh\n" + body + "\n");
  stdfs::permissions(file, executable ? stdfs::perms(0755) : stdfs::perms(0644));
}

// The entries beside the data folder that hold an old data folder.
std::vector<stdfs::path> kept_folders(const MariaDBPaths& paths) {
  std::vector<stdfs::path> out;
  for (const auto& entry : stdfs::directory_iterator(paths.base_dir)) {
    if (entry.path().filename().string().starts_with("data.broken-")) out.push_back(entry.path());
  }
  return out;
}

bool root_logs_in(const MariaDBPaths& paths, std::uint16_t port, const std::string& password) {
  auto run = database::run_client_program(paths.client_program(), testing::tcp_login(paths, "root", password, port),
                                          {.statements = "SELECT 1;"});
  return run && run->status.success();
}

// Waits that keep the stand-in servers' failures quick.
ServiceTimings short_timings() {
  ServiceTimings timings;
  timings.start_limit = 1500ms;
  timings.stop_grace = 500ms;
  timings.kill_wait = 2000ms;
  timings.leftover_grace = 5000ms;
  return timings;
}

// The same for the real server, which on a loaded machine can take longer than the stand-ins'
// bound to answer on its socket.
ServiceTimings real_server_timings() {
  ServiceTimings timings = short_timings();
  timings.start_limit = 30'000ms;
  return timings;
}

// The real server's program in place of the installation's, wrapped by a script that first runs
// `before` (the process id stays the server's: the script ends in exec).
void wrap_server_program(const MariaDBPaths& paths, const std::string& before) {
  const auto real = stdfs::read_symlink(paths.server_program());
  stdfs::remove(paths.server_program());
  write_script(paths.server_program(), before + "\nexec '" + real.string() + "' \"$@\"");
}

class MariaDbService : public ::testing::Test {
 protected:
  ~MariaDbService() override { (void)call("stop_mariadb"); }

  // Through the dispatcher, so each command runs in its own mode.
  app::CommandResult call(const std::string& name, const Json& args = Json::object()) {
    return app_.call(name, args, kReplyLimit);
  }

  std::optional<pid_t> held_pid() {
    auto& state = app_.handle().get<MariaDBProcessState>();
    auto held = state.process.lock();
    const auto& slot = state.process.value(held);
    if (!slot) return std::nullopt;
    return slot->pid();
  }

  Json status() {
    auto reply = call("check_mariadb_status");
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply ? *reply : Json();
  }

  // A server program that only runs, and a data folder whose system database counts as present.
  void fake_installation(const std::string& server_body = "exec sleep 60") {
    write_script(paths_.server_program(), server_body);
    stdfs::create_directories(paths_.system_db_dir());
    write_text(paths_.system_db_dir() / "plugin.frm", "");
  }

  // Debian's programs, an initialised data folder (with the initialiser's anonymous accounts as older
  // versions left them, when asked) and a configuration on a free port, which is answered.
  std::uint16_t real_installation(bool anonymous_access = false) {
    testing::lay_out_installation(paths_);
    if (anonymous_access) {
      testing::initialise_data_dir_with_anonymous_access(paths_, kRootPassword);
    } else {
      testing::initialise_data_dir(paths_, kRootPassword);
    }
    const std::uint16_t port = testing::kernel_chosen_port();
    save_config(port);
    return port;
  }

  void save_config(std::uint16_t port, const std::string& password = kRootPassword) {
    ASSERT_TRUE(save_config_file(paths_.config_file(), {.port = port, .root_password = password}).ok());
  }

  testing::TestApp app_;
  MariaDBPaths paths_ = paths_under(app_.xdg().app_data_dir());
};

TEST_F(MariaDbService, CommandsRunInTheirModes) {
  const testing::ExpectedModes cases = {
      {"check_mariadb_status", app::Mode::once},
      {"start_mariadb", app::Mode::task},
      {"stop_mariadb", app::Mode::once},
      {"get_mariadb_config", app::Mode::once},
      {"generate_mysql_connection_string", app::Mode::once},
  };
  testing::expect_command_modes(app_.core().table(), cases);
}

TEST_F(MariaDbService, WithoutInstallationOrConfiguration) {
  EXPECT_EQ(status().dump(), Json({{"installed", false},
                                   {"running", false},
                                   {"version", nullptr},
                                   {"port", 3306},
                                   {"data_dir", paths_.data_dir.string()}})
                                 .dump());
  auto started = call("start_mariadb");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "MariaDB غير مثبت");
  EXPECT_FALSE(stdfs::exists(paths_.data_dir));

  // Nothing held: an immediate null.
  auto stopped = call("stop_mariadb");
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(stopped->is_null());
  auto config = call("get_mariadb_config");
  ASSERT_TRUE(config.ok());
  EXPECT_TRUE(config->is_null());

  // A configuration alone gives its port and password, in that order.
  save_config(3412, "pw:/@");
  EXPECT_EQ(status()["port"], 3412);
  config = call("get_mariadb_config");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->dump(), R"({"port":3412,"root_password":"pw:/@"})");
}

TEST_F(MariaDbService, ConnectionStringKeepsEveryValueAsItIs) {
  struct Case {
    Json config;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"host", "127.0.0.1"}, {"port", 3306}, {"database", "qb_server"}, {"username", "qb_user"}, {"password", "abc"}},
       "mysql://qb_user:abc@127.0.0.1:3306/qb_server"},
      {{{"host", "localhost"}, {"port", 65535}, {"database", "d/b"}, {"username", "u@s:r"}, {"password", "p:a/s@s%20#"},
        {"extra", true}},
       "mysql://u@s:r:p:a/s@s%20#@localhost:65535/d/b"},
      {{{"host", "h"}, {"port", 0}, {"database", ""}, {"username", ""}, {"password", "ключ ✓"}}, "mysql://:ключ ✓@h:0/"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.expected);
    auto reply = call("generate_mysql_connection_string", {{"config", item.config}});
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, item.expected);
  }

  const Json complete = cases.front().config;
  Json without_password = complete;
  without_password.erase("password");
  Json wide_port = complete;
  wide_port["port"] = 70000;
  for (const Json& args : {Json::object(), Json{{"config", without_password}}, Json{{"config", wide_port}}}) {
    SCOPED_TRACE(args.dump());
    auto reply = call("generate_mysql_connection_string", args);
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().starts_with("invalid args `config` for command `generate_mysql_connection_string`: "))
        << reply.error();
  }
}

TEST_F(MariaDbService, ServerThatEndsAtOnceFailsTheStart) {
  struct Case {
    const char* name;
    std::string body;
    bool executable;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"exits", "exit 3", true, "فشل تشغيل MariaDB: exit status: 3"},
      {"killed", "kill -9 $$", true, "فشل تشغيل MariaDB: signal: 9 (SIGKILL)"},
      {"cannot be run", "exit 0", false, "فشل تشغيل MariaDB: Permission denied"},
  };
  save_config(testing::kernel_chosen_port());
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    fake_installation(item.body);
    stdfs::permissions(paths_.server_program(), item.executable ? stdfs::perms(0755) : stdfs::perms(0644));
    auto started = call("start_mariadb");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), item.expected);
    EXPECT_FALSE(held_pid().has_value());
    EXPECT_EQ(status()["running"], false);
  }
}

// A start answers only for a server of ours that answers on its socket: one that merely runs is
// stopped when the wait is over, and the start fails.
TEST_F(MariaDbService, ServerThatNeverAnswersIsStoppedAndFailsTheStart) {
  const stdfs::path launches = app_.xdg().root() / "launches";
  fake_installation(fmt::format("echo $$ >> '{}'\nexec sleep 60", launches.string()));
  save_config(testing::kernel_chosen_port());
  auto started = start_mariadb(paths_, app_.handle().get<MariaDBProcessState>(), short_timings());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "فشل تشغيل MariaDB: the server did not answer on its socket within 1500 ms");
  EXPECT_FALSE(held_pid().has_value());
  EXPECT_EQ(status()["running"], false);
  const auto pid = std::stoi(read_text(launches));
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(MariaDbService, RunningServerIsKeptUntilStopped) {
  const std::uint16_t port = real_installation();
  auto started = call("start_mariadb");
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, port);
  const auto pid = held_pid();
  ASSERT_TRUE(pid.has_value());
  auto running = status();
  EXPECT_EQ(running["installed"], true);
  EXPECT_EQ(running["running"], true);
  EXPECT_EQ(running["version"], "11.4.4");
  EXPECT_EQ(running["port"], port);
  // It records itself where a later start looks, and its socket is in a folder of ours alone.
  EXPECT_EQ(std::stoi(read_text(paths_.pid_file())), *pid);
  EXPECT_EQ(testing::mode_of(paths_.run_dir()), 0700u);

  // A second start starts nothing, even when the system database now looks missing: the data folder
  // of a running server is never touched.
  for (const char* file : {"plugin.frm", "plugin.MAI"}) {
    stdfs::rename(paths_.system_db_dir() / file, paths_.system_db_dir() / (std::string(file) + ".away"));
  }
  auto again = call("start_mariadb");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, port);
  EXPECT_EQ(held_pid(), pid);
  EXPECT_TRUE(kept_folders(paths_).empty());
  for (const char* file : {"plugin.frm", "plugin.MAI"}) {
    stdfs::rename(paths_.system_db_dir() / (std::string(file) + ".away"), paths_.system_db_dir() / file);
  }

  auto stopped = call("stop_mariadb");
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(stopped->is_null());
  EXPECT_TRUE(process_gone(*pid));
  EXPECT_FALSE(held_pid().has_value());
  EXPECT_EQ(status()["running"], false);
}

TEST_F(MariaDbService, StopEndsServersThatIgnoreTheRequest) {
  real_installation();
  // A stopped process can't act on SIGTERM: only the kill after the grace time ends it.
  for (const bool frozen : {false, true}) {
    SCOPED_TRACE(frozen ? "frozen" : "ends when asked");
    auto started = start_mariadb(paths_, app_.handle().get<MariaDBProcessState>(), real_server_timings());
    ASSERT_TRUE(started.ok()) << started.error();
    const auto pid = held_pid();
    ASSERT_TRUE(pid.has_value());
    if (frozen) {
      ASSERT_EQ(::kill(*pid, SIGSTOP), 0);
    }
    stop_mariadb(app_.handle().get<MariaDBProcessState>(), short_timings());
    EXPECT_TRUE(process_gone(*pid));
    EXPECT_FALSE(held_pid().has_value());
  }
}

TEST_F(MariaDbService, OverlappingStartsLaunchOneServer) {
  const std::uint16_t port = real_installation();
  const stdfs::path launches = app_.xdg().root() / "launches";
  wrap_server_program(paths_, fmt::format("echo $$ >> '{}'", launches.string()));
  std::vector<std::future<app::CommandResult>> replies;
  for (int i = 0; i < 4; ++i) replies.push_back(std::async(std::launch::async, [this] { return call("start_mariadb"); }));
  for (auto& reply : replies) {
    auto result = reply.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, port);
  }
  const std::string lines = read_text(launches);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
}

TEST_F(MariaDbService, FailedReinitialisationKeepsTheOldData) {
  struct Case {
    const char* name;
    std::optional<std::string> initialiser;  // none: no initialiser at all
    bool executable;
    std::string expected;
    bool set_aside;
  };
  const std::string failed = "فشل تهيئة قاعدة البيانات. يرجى إعادة تثبيت MariaDB.";
  const std::vector<Case> cases = {
      {"no initialiser", std::nullopt, true, "mariadb-install-db not found. Please reinstall MariaDB.", false},
      {"initialiser fails", "echo 'cannot write here' >&2\nexit 1", true, failed + "\ncannot write here\n", true},
      {"no system database made", "exit 0", true, failed, true},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    testing::TestApp app;
    app::CommandTable table;
    register_service_commands(table);
    const auto paths = paths_under(app.xdg().app_data_dir());
    write_script(paths.server_program(), "exec sleep 60");
    if (item.initialiser) write_script(paths.install_db_program(), *item.initialiser, item.executable);
    write_text((stdfs::create_directories(paths.data_dir / "gamedb"), paths.data_dir / "gamedb" / "t.frm"), "rows");

    auto started = table.find("start_mariadb")->body(app.handle(), Json::object());
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), item.expected);
    const auto kept = kept_folders(paths);
    if (item.set_aside) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(read_text(kept.front() / "gamedb" / "t.frm"), "rows");
    } else {
      EXPECT_TRUE(kept.empty());
      EXPECT_EQ(read_text(paths.data_dir / "gamedb" / "t.frm"), "rows");
    }
  }
}

TEST_F(MariaDbService, InitialiserReportingExistingTablesCountsAsSuccess) {
  testing::lay_out_installation(paths_);
  // Told where the data folder is and run in the installation folder, as the real one needs; it then
  // says the tables exist and fails, which counts as success.
  const auto real = stdfs::read_symlink(paths_.install_db_program());
  stdfs::remove(paths_.install_db_program());
  write_script(paths_.install_db_program(),
               "for a; do case \"$a\" in --datadir=*) d=\"${a#--datadir=}\";; esac; done\n"
               "'" + real.string() + "' \"$@\" >/dev/null 2>&1 || exit 2\n"
               "pwd > \"$d/mysql/cwd\"\n"
               "echo 'mysql.user table already exists!' >&2\n"
               "exit 1");
  // A system database folder without the plugin table's files is broken too.
  stdfs::create_directories(paths_.system_db_dir());
  write_text(paths_.system_db_dir() / "user.frm", "old");

  auto started = call("start_mariadb");
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(held_pid().has_value());
  EXPECT_EQ(read_text(paths_.system_db_dir() / "cwd"), paths_.install_dir().string() + "\n");
  const auto kept = kept_folders(paths_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept.front() / "mysql" / "user.frm"), "old");
}

TEST(MariaDbSetAside, TakesTheFirstFreeNameAndNeverReplacesOne) {
  TempDir dir;
  const stdfs::path data = dir / "data";
  auto make_data = [&](const std::string& marker) {
    stdfs::create_directories(data);
    write_text(data / "marker", marker);
  };
  make_data("first");
  auto first = set_aside(data, 1700000000);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, dir / "data.broken-1700000000");
  EXPECT_FALSE(stdfs::exists(data));

  // An empty folder under the next name would be replaced by a plain rename.
  stdfs::create_directories(dir / "data.broken-1700000000-2");
  make_data("second");
  auto second = set_aside(data, 1700000000);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, dir / "data.broken-1700000000-3");
  EXPECT_EQ(read_text(*first / "marker"), "first");
  EXPECT_EQ(read_text(*second / "marker"), "second");
  EXPECT_TRUE(stdfs::is_empty(dir / "data.broken-1700000000-2"));

  EXPECT_FALSE(set_aside(dir / "missing", 1700000000).ok());
}

// With the real server from here on.

TEST_F(MariaDbService, RealServerMovesOffATakenPortAndIsTrackedUntilItEnds) {
  testing::lay_out_installation(paths_);
  testing::initialise_data_dir(paths_, kRootPassword);
  PortHolder taken;
  save_config(taken.port());

  auto started = call("start_mariadb");
  ASSERT_TRUE(started.ok()) << started.error();
  const std::uint16_t port = started->get<std::uint16_t>();
  EXPECT_NE(port, taken.port());
  const auto saved = load_config_file(paths_.config_file());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->port, port);
  EXPECT_EQ(saved->root_password, kRootPassword);
  auto config = call("get_mariadb_config");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ((*config)["port"], port);
  EXPECT_EQ(status()["port"], port);
  EXPECT_EQ(status()["running"], true);
  // The start answers once the server listens, not just once it runs.
  EXPECT_TRUE(root_logs_in(paths_, port, kRootPassword));

  const auto pid = held_pid();
  ASSERT_TRUE(pid.has_value());
  auto again = call("start_mariadb");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, port);
  EXPECT_EQ(held_pid(), pid);

  // Killed behind the application's back: the next status notices and lets go of it.
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + kProcessEndLimit;
  while (status()["running"] == true && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(status()["running"], false);
  EXPECT_FALSE(held_pid().has_value());
  auto stopped = call("stop_mariadb");
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(stopped->is_null());
}

TEST_F(MariaDbService, RealServerThatCannotUseItsDataFolderFailsTheStart) {
  testing::lay_out_installation(paths_);
  // The system database looks present, but the storage engine's files are garbage: the server aborts.
  stdfs::create_directories(paths_.system_db_dir());
  write_text(paths_.system_db_dir() / "plugin.frm", "");
  write_text(paths_.data_dir / "ibdata1", std::string(4096, 'x'));
  save_config(testing::kernel_chosen_port());

  auto started = call("start_mariadb");
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(started.error().starts_with("فشل تشغيل MariaDB: exit status: ")) << started.error();
  EXPECT_FALSE(held_pid().has_value());
  EXPECT_EQ(status()["running"], false);
}

TEST_F(MariaDbService, RealServerWithoutSystemDatabaseIsRebuiltAndRootKeepsItsPassword) {
  testing::lay_out_installation(paths_);
  testing::initialise_data_dir(paths_, kRootPassword);
  // A game server's database beside the broken system database.
  stdfs::create_directories(paths_.data_dir / "qb_game");
  write_text(paths_.data_dir / "qb_game" / "db.opt", "default-character-set=utf8mb4\n");
  stdfs::remove(paths_.system_db_dir() / "plugin.frm");
  stdfs::remove(paths_.system_db_dir() / "plugin.MAI");
  stdfs::remove(paths_.system_db_dir() / "plugin.MAD");
  const std::uint16_t port = testing::kernel_chosen_port();
  save_config(port);

  auto started = call("start_mariadb");
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, port);
  EXPECT_TRUE(system_database_present(paths_));
  const auto kept = kept_folders(paths_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept.front() / "qb_game" / "db.opt"), "default-character-set=utf8mb4\n");
  EXPECT_TRUE(stdfs::exists(kept.front() / "mysql"));
  EXPECT_TRUE(root_logs_in(paths_, port, kRootPassword));
  EXPECT_FALSE(root_logs_in(paths_, port, "wrong"));
}

// As if the application had been killed: the server keeps running and nothing of this run holds it.
pid_t abandon_server(MariaDBProcessState& state) {
  auto child = state.process.take();
  if (!child) {
    ADD_FAILURE() << "no server held";
    return -1;
  }
  const pid_t pid = child->pid();
  child->detach();
  return pid;
}

// The next start finds the server left on the data folder (by its pid file, or by its socket when the
// pid file is gone), stops it cleanly and starts on the configured port; it never moves to another
// port next to a server that holds the data folder.
TEST_F(MariaDbService, ServerLeftRunningOnTheDataFolderIsStoppedFirst) {
  const std::uint16_t port = real_installation();
  auto& state = app_.handle().get<MariaDBProcessState>();
  for (const bool pid_file_kept : {true, false}) {
    SCOPED_TRACE(pid_file_kept ? "named by its pid file" : "found on its socket");
    auto first = call("start_mariadb");
    ASSERT_TRUE(first.ok()) << first.error();
    const pid_t left = abandon_server(state);
    if (!pid_file_kept) stdfs::remove(paths_.pid_file());

    auto next = start_mariadb(paths_, app_.handle().get<MariaDBProcessState>(), real_server_timings());
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(*next, port);
    EXPECT_TRUE(process_gone(left));
    const auto now = held_pid();
    ASSERT_TRUE(now.has_value());
    EXPECT_NE(*now, left);
    EXPECT_EQ(socket_listener(paths_.socket_file()), now);
    const auto saved = load_config_file(paths_.config_file());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->port, port);
    EXPECT_TRUE(root_logs_in(paths_, port, kRootPassword));
    stop_mariadb(app_.handle().get<MariaDBProcessState>(), short_timings());
  }
}

// Another run on the same folder (another process of ours; here a state object of its own) finds
// the folder held: its start answers the in-use text and touches nothing, so the first run's server
// goes on. The hold lasts as long as the run that took it.
TEST_F(MariaDbService, AStartOnAFolderAnotherRunHoldsTouchesNothing) {
  const std::uint16_t port = real_installation();
  auto first = std::make_unique<MariaDBProcessState>();
  auto second = std::make_unique<MariaDBProcessState>();
  const auto pid_of = [](MariaDBProcessState& state) -> std::optional<pid_t> {
    auto held = state.process.lock();
    const auto& slot = state.process.value(held);
    return slot ? std::optional(slot->pid()) : std::nullopt;
  };
  auto started = start_mariadb(paths_, *first, real_server_timings());
  ASSERT_TRUE(started.ok()) << started.error();
  const auto pid = pid_of(*first);
  ASSERT_TRUE(pid.has_value());
  const std::string config_before = read_text(paths_.config_file());

  auto refused = start_mariadb(paths_, *second, short_timings());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "MariaDB is in use by another QuillBarrow process");
  EXPECT_FALSE(pid_of(*second).has_value());
  EXPECT_EQ(pid_of(*first), pid);
  EXPECT_EQ(socket_listener(paths_.socket_file()), pid);
  EXPECT_EQ(read_text(paths_.config_file()), config_before);
  EXPECT_TRUE(root_logs_in(paths_, port, kRootPassword));

  // Stopped, the server is still the first run's to start again: the second waits for its end.
  stop_mariadb(*first, short_timings());
  refused = start_mariadb(paths_, *second, short_timings());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "MariaDB is in use by another QuillBarrow process");
  first.reset();
  auto taken_over = start_mariadb(paths_, *second, real_server_timings());
  ASSERT_TRUE(taken_over.ok()) << taken_over.error();
  EXPECT_EQ(*taken_over, port);
  stop_mariadb(*second, short_timings());
}

// A process with our data folder's server program and arguments, kept alive by its open input: the
// server's bootstrap mode reads statements until its input ends.
platform::Child bootstrap_server(const MariaDBPaths& paths, const stdfs::path& data_dir) {
  auto child = platform::Child::spawn({.argv = {paths.server_program().string(), "--no-defaults", "--bootstrap",
                                                "--datadir=" + data_dir.string(), "--user=root", "--skip-networking",
                                                "--socket=" + (data_dir / "s.sock").string()},
                                       .stdin_mode = platform::Stdio::pipe});
  EXPECT_TRUE(child.ok()) << child.error();
  return std::move(*child);
}

// What a pid file names is checked against the process before anything is done to it.
TEST_F(MariaDbService, PidFilesCountOnlyForOurServerOnOurDataFolder) {
  testing::lay_out_installation(paths_);
  stdfs::create_directories(paths_.data_dir);
  stdfs::create_directories(paths_.run_dir());
  const stdfs::path other_data = app_.xdg().root() / "other-data";
  stdfs::create_directories(other_data);
  auto unrelated = platform::Child::spawn({.argv = {"sleep", "60"}});
  ASSERT_TRUE(unrelated.ok()) << unrelated.error();
  auto other_folder = bootstrap_server(paths_, other_data);
  auto ended = platform::Child::spawn({.argv = {"true"}});
  ASSERT_TRUE(ended.ok()) << ended.error();
  const pid_t ended_pid = ended->pid();
  ended->wait();

  const std::vector<std::pair<const char*, std::string>> cases = {
      {"another program", std::to_string(unrelated->pid())},
      {"our program on another data folder", std::to_string(other_folder.pid())},
      {"a process that ended", std::to_string(ended_pid)},
      {"this process", std::to_string(::getpid())},
      {"init", "1"},
      {"not a number", "12ab"},
      {"negative", "-5"},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    for (const auto& file : pid_file_candidates(paths_)) {
      write_text(file, text + "\n");
      EXPECT_FALSE(find_recorded_server(paths_).has_value());
      stdfs::remove(file);
    }
  }
  EXPECT_FALSE(unrelated->has_exited());
  EXPECT_FALSE(other_folder.has_exited());

  // Our program on our data folder counts, from either file: the data folder's own name is what
  // servers started without a pid file option wrote.
  auto ours = bootstrap_server(paths_, paths_.data_dir);
  for (const auto& file : pid_file_candidates(paths_)) {
    write_text(file, std::to_string(ours.pid()) + "\n");
    EXPECT_EQ(find_recorded_server(paths_), ours.pid()) << file;
    stdfs::remove(file);
  }
}

bool anonymous_logs_in(const MariaDBPaths& paths, std::uint16_t port) {
  auto run = database::run_client_program(paths.client_program(), testing::tcp_login(paths, "nobody", "", port),
                                          {.statements = "SELECT 1;"});
  return run && run->status.success();
}

std::string root_sql(const MariaDBPaths& paths, std::uint16_t port, const std::string& statements) {
  auto run = database::run_client_program(paths.client_program(), testing::tcp_login(paths, "root", kRootPassword, port),
                                          {.arguments = {"-N", "-B"}, .statements = statements});
  EXPECT_TRUE(run.ok()) << run.error();
  if (!run) return {};
  EXPECT_TRUE(run->status.success()) << run->stderr_text;
  return run->stdout_text;
}

// A data folder made before the initialiser was told to skip them loses its anonymous accounts and
// the grants on "test" at its next start, once; a "test" database someone filled stays.
TEST_F(MariaDbService, OlderInstallationLosesAnonymousAccessOnce) {
  const std::uint16_t port = real_installation(true);
  auto started = call("start_mariadb");
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_FALSE(anonymous_logs_in(paths_, port));
  EXPECT_EQ(root_sql(paths_, port, "SELECT COUNT(*) FROM mysql.user WHERE user = '';"), "0\n");
  EXPECT_EQ(root_sql(paths_, port, "SHOW DATABASES LIKE 'test';"), "");
  EXPECT_EQ(root_sql(paths_, port, "SELECT COUNT(*) FROM mysql.db WHERE Db LIKE 'test%';"), "0\n");
  EXPECT_TRUE(stdfs::exists(paths_.data_dir / ".anonymous-access-removed"));

  // Done once: what is made afterwards is the owner's business.
  root_sql(paths_, port,
           "CREATE USER ''@'localhost'; CREATE DATABASE test; CREATE TABLE test.kept (id INT);"
           "INSERT INTO test.kept VALUES (7);");
  stop_mariadb(app_.handle().get<MariaDBProcessState>());
  started = call("start_mariadb");
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(anonymous_logs_in(paths_, port));
  stop_mariadb(app_.handle().get<MariaDBProcessState>());

  // Without the marker (as an older installation has none) the accounts go again, but a filled
  // "test" database holds someone's data and stays.
  stdfs::remove(paths_.data_dir / ".anonymous-access-removed");
  started = call("start_mariadb");
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_FALSE(anonymous_logs_in(paths_, port));
  EXPECT_EQ(root_sql(paths_, port, "SELECT id FROM test.kept;"), "7\n");
}

}  // namespace
}  // namespace qbh::mariadb
