// Starting, stopping and describing the private MariaDB server through its commands: with small
// stand-in programs where only the process matters, and with a real server where MariaDB does.
#include "app/command_table.hpp"
#include "commands/database/client_runner.hpp"
#include "commands/mariadb/mariadb_config.hpp"
#include "commands/mariadb/mariadb_paths.hpp"
#include "commands/mariadb/mariadb_service.hpp"
#include "commands/mariadb/mariadb_state.hpp"
#include "commands/mariadb/reinitialise.hpp"
#include "core/unique_fd.hpp"
#include "support/command_modes.hpp"
#include "support/mariadb_server.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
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
  auto run = database::run_client_program(paths.client_program(),
                                          {.user = "root", .password = password, .port = port},
                                          {.statements = "SELECT 1;"});
  return run && run->status.success();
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

TEST_F(MariaDbService, RunningServerIsKeptUntilStopped) {
  // A server that has not opened its port by the end of the wait still counts as started.
  fake_installation();
  const std::uint16_t port = testing::kernel_chosen_port();
  save_config(port);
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

  // A second start starts nothing, even when the system database now looks missing: the data folder
  // of a running server is never touched.
  stdfs::remove(paths_.system_db_dir() / "plugin.frm");
  write_text(paths_.data_dir / "gamedb.frm", "keep");
  auto again = call("start_mariadb");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, port);
  EXPECT_EQ(held_pid(), pid);
  EXPECT_EQ(read_text(paths_.data_dir / "gamedb.frm"), "keep");
  EXPECT_TRUE(kept_folders(paths_).empty());

  auto stopped = call("stop_mariadb");
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(stopped->is_null());
  EXPECT_TRUE(process_gone(*pid));
  EXPECT_FALSE(held_pid().has_value());
  EXPECT_EQ(status()["running"], false);
}

TEST_F(MariaDbService, StopEndsServersThatIgnoreTheRequest) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"ends when asked", "exec sleep 60"},
      {"ignores SIGTERM", "trap '' TERM\nwhile :; do sleep 1; done"},
  };
  save_config(testing::kernel_chosen_port());
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    fake_installation(body);
    auto started = call("start_mariadb");
    ASSERT_TRUE(started.ok()) << started.error();
    const auto pid = held_pid();
    ASSERT_TRUE(pid.has_value());
    auto stopped = call("stop_mariadb");
    ASSERT_TRUE(stopped.ok());
    EXPECT_TRUE(stopped->is_null());
    EXPECT_TRUE(process_gone(*pid));
    EXPECT_FALSE(held_pid().has_value());
  }
}

TEST_F(MariaDbService, OverlappingStartsLaunchOneServer) {
  const stdfs::path launches = app_.xdg().root() / "launches";
  fake_installation(fmt::format("echo $$ >> '{}'\nexec sleep 60", launches.string()));
  const std::uint16_t port = testing::kernel_chosen_port();
  save_config(port);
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
  write_script(paths_.server_program(), "exec sleep 60");
  // Told where the data folder is and run in the installation folder, as the real one needs.
  write_script(paths_.install_db_program(),
               "for a; do case \"$a\" in --datadir=*) d=\"${a#--datadir=}\";; esac; done\n"
               "mkdir -p \"$d/mysql\" && pwd > \"$d/mysql/cwd\"\n"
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

}  // namespace
}  // namespace qbh::mariadb
