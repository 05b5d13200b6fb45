// The per-server database and the catalogue through the headless runner, against a real MariaDB
// server laid out in the application's data folder: one session lists, provisions, lists the new
// database's tables and reads the connection details; a second reads a table the game server made.
// Two runners on one data folder: one server, kept by the runner that took the folder.
#include "mariadb/mariadb_config.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/running_server.hpp"
#include "support/free_port.hpp"
#include "support/invoke_process.hpp"
#include "support/invoke_session.hpp"
#include "support/mariadb_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace qbh {
namespace {

using nlohmann::json;

constexpr auto kSessionLimit = std::chrono::seconds(90);

// The session's answers; `progress` gets the application's progress lines (its standard error).
std::vector<json> run_session(const std::vector<json>& calls, std::string* progress) {
  const auto session = testing::run_invoke_session(QBH_INVOKE_PATH, calls, kSessionLimit);
  *progress = session.stderr_text;
  return session.answers();
}

TEST(MariaDbThroughInvoke, ProvisionAndBrowse) {
  testing::XdgSandbox xdg;
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  testing::MariaDbTestServer server(xdg.app_data_dir());

  std::string progress;
  const auto replies = run_session(
      {
          json::array({"get_databases"}),
          json::array({"setup_mariadb_database", {{"serverName", "Night Owls RP"}}}),
          json::array({"get_databases"}),
          json::array({"get_database_tables", {{"database", "fivem_nightowlsrp"}}}),
          json::array({"get_database_connection_info"}),
          json::array({"get_database_stats", {{"database", "mysql"}}}),
      },
      &progress);
  ASSERT_EQ(replies.size(), 6U) << json(replies).dump(2);
  // A fresh server has no "test" database: its initialiser was told to skip it.
  EXPECT_EQ(replies[0], json({{"ok", json::array()}}));

  ASSERT_TRUE(replies[1].contains("ok")) << replies[1].dump();
  const auto& created = replies[1]["ok"];
  EXPECT_EQ(created["host"], "localhost");
  EXPECT_EQ(created["port"], server.port());
  EXPECT_EQ(created["database"], "fivem_nightowlsrp");
  EXPECT_EQ(created["username"], "fivem_nighto_user");
  const std::string password = created["password"];
  EXPECT_EQ(password.size(), 16U);
  EXPECT_TRUE(server.can_log_in("fivem_nighto_user", password));
  EXPECT_NE(progress.find("[MariaDB] User verification successful - user can connect!"), std::string::npos) << progress;
  EXPECT_EQ(progress.find(password), std::string::npos);
  EXPECT_EQ(progress.find(server.root_password()), std::string::npos);

  EXPECT_EQ(replies[2], json({{"ok", {"fivem_nightowlsrp"}}}));
  EXPECT_EQ(replies[3], json({{"ok", json::array()}}));
  EXPECT_EQ(replies[4], json({{"ok",
                               {{"host", "localhost"},
                                {"port", server.port()},
                                {"user", "root"},
                                {"password", server.root_password()},
                                {"database", "mysql"},
                                {"is_connected", false}}}}));
  EXPECT_EQ(replies[5], json({{"err", "Access to database 'mysql' is not allowed"}}));

  // A second run reads what the game server would have created in its database.
  server.sql("CREATE TABLE fivem_nightowlsrp.players (id INT PRIMARY KEY, name VARCHAR(50) DEFAULT 'new\\tplayer');");
  const auto browsed = run_session(
      {
          json::array({"get_database_tables", {{"database", "fivem_nightowlsrp"}}}),
          json::array({"get_table_columns", {{"database", "fivem_nightowlsrp"}, {"table", "players"}}}),
      },
      &progress);
  ASSERT_EQ(browsed.size(), 2U) << json(browsed).dump(2);
  EXPECT_EQ(browsed[0], json::parse(R"({"ok":[{"name":"players","rows":0,"size":"20 KB","engine":"InnoDB"}]})"));
  EXPECT_EQ(browsed[1],
            json::parse(R"j({"ok":[{"name":"id","column_type":"int(11)","nullable":false,"key":"PRI","default":null,"extra":""},)j"
                        R"j({"name":"name","column_type":"varchar(50)","nullable":true,"key":null,"default":"new\tplayer","extra":""}]})j"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  EXPECT_TRUE(std::filesystem::is_empty(server.paths().client_tmp_dir()));
}

// The processes that run our server program on the data folder.
std::vector<pid_t> servers_on(const mariadb::MariaDBPaths& paths) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    const auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (failure != std::errc{} || end != name.data() + name.size()) continue;
    if (mariadb::runs_our_server(pid, paths)) found.push_back(pid);
  }
  return found;
}

// Two runners start MariaDB on one data folder, at once and half a second apart: one server comes up,
// the runner that took the folder keeps it, and the other answers the in-use text and touches nothing.
TEST(MariaDbThroughInvoke, TwoRunnersStartingOnOneFolder) {
  using namespace std::chrono_literals;
  testing::XdgSandbox xdg;
  const auto paths = mariadb::paths_under(xdg.app_data_dir());
  testing::lay_out_installation(paths);
  const std::string root_password = "two#runners";
  testing::initialise_data_dir(paths, root_password);
  ASSERT_TRUE(mariadb::save_config_file(paths.config_file(), {.port = testing::kernel_chosen_port(),
                                                              .root_password = root_password})
                  .ok());
  for (const auto apart : {0ms, 500ms}) {
    SCOPED_TRACE(apart.count());
    testing::InvokeProcess first({QBH_INVOKE_PATH, "-"}, {});
    testing::InvokeProcess second({QBH_INVOKE_PATH, "-"}, {});
    auto first_answer = std::async(std::launch::async, [&] { return first.call("start_mariadb", Json::object(), 90s); });
    std::this_thread::sleep_for(apart);
    auto second_answer = std::async(std::launch::async, [&] { return second.call("start_mariadb", Json::object(), 90s); });
    const Json answers[] = {first_answer.get(), second_answer.get()};
    const bool first_won = answers[0].contains("ok");
    // Half a second apart, the first is still starting when the second asks.
    if (apart > 0ms) {
      EXPECT_TRUE(first_won) << answers[0].dump() << answers[1].dump();
    }
    testing::InvokeProcess& winner = first_won ? first : second;
    testing::InvokeProcess& loser = first_won ? second : first;
    const Json& won = answers[first_won ? 0 : 1];
    const Json& lost = answers[first_won ? 1 : 0];
    ASSERT_TRUE(won.contains("ok")) << won.dump() << winner.stderr_text();
    EXPECT_EQ(lost, Json({{"err", "MariaDB is in use by another QuillBarrow process"}})) << loser.stderr_text();

    const auto servers = servers_on(paths);
    ASSERT_EQ(servers.size(), 1U);
    EXPECT_EQ(mariadb::socket_listener(paths.socket_file()), servers.front());
    EXPECT_EQ(loser.call("check_mariadb_status")["ok"]["running"], false);
    EXPECT_TRUE(loser.finish().success());
    // The loser's end leaves the winner's server running.
    EXPECT_EQ(winner.call("check_mariadb_status")["ok"]["running"], true);
    EXPECT_EQ(servers_on(paths), servers);
    EXPECT_TRUE(winner.finish().success());
    EXPECT_TRUE(servers_on(paths).empty());
  }
}

}  // namespace
}  // namespace qbh
