// A fresh MariaDB installation through the headless runner, against the loopback release host serving
// an archive made from Debian's programs: progress events, the recorded configuration, a repeated call
// answered at once, a server that takes the new root password, and then a session that starts it,
// provisions a game server's database, browses and edits it, and stops it.
#include "database/client_runner.hpp"
#include "fakes/fake_mariadb_archive.hpp"
#include "mariadb/mariadb_config.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/root_password.hpp"
#include "mariadb/server_programs.hpp"
#include "platform/peers.hpp"
#include "platform/process.hpp"
#include "support/free_port.hpp"
#include "support/invoke_session.hpp"
#include "support/mariadb_archive.hpp"
#include "support/mariadb_server.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


namespace qbh {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kSessionLimit = std::chrono::seconds(150);

TEST(MariaDbInstallThroughInvoke, FreshInstallThenTheSameAnswer) {
  testing::XdgSandbox xdg;
  testing::FakeMariaDbArchive host(testing::mariadb_release_archive());
  testing::ScopedEnv archive_url(platform::peers::kMariaDbArchiveUrlVariable, host.base_url());

  const auto install = testing::run_invoke_session(
      QBH_INVOKE_PATH, {json::array({"download_and_install_mariadb"}), json::array({"download_and_install_mariadb"})},
      kSessionLimit);
  std::vector<json> replies;
  std::vector<std::string> steps;
  bool event_after_reply = false;
  for (const auto& parsed : install.lines) {
    if (parsed.contains("event")) {
      EXPECT_EQ(parsed["event"], "mariadb-install-progress");
      const std::string step = parsed["payload"]["step"];
      if (steps.empty() || steps.back() != step) steps.push_back(step);
      event_after_reply = event_after_reply || !replies.empty();
    } else {
      replies.push_back(parsed);
    }
  }
  ASSERT_EQ(replies.size(), 2U) << json(install.lines).dump(2) << install.stderr_text;
  ASSERT_TRUE(replies[0].contains("ok")) << replies[0].dump() << "\n" << install.stderr_text;
  EXPECT_EQ(replies[1], replies[0]) << "a complete installation is answered as recorded";
  EXPECT_FALSE(event_after_reply) << "the second call sends no event";
  EXPECT_THAT(steps, ElementsAre("downloading", "extracting", "initializing", "complete"));
  EXPECT_EQ(host.archive_requests(), 1U);

  const auto port = replies[0]["ok"]["port"].get<std::uint16_t>();
  const auto password = replies[0]["ok"]["root_password"].get<std::string>();
  EXPECT_THAT(install.stderr_text, HasSubstr("[MariaDB] Root password set successfully\n"));
  EXPECT_THAT(install.stderr_text, Not(HasSubstr(password))) << "no line carries the password";
  for (const auto& event : install.events()) EXPECT_THAT(event.dump(), Not(HasSubstr(password)));

  const auto paths = mariadb::paths_under(xdg.app_data_dir());
  const auto recorded = mariadb::load_config_file(paths.config_file());
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->port, port);
  EXPECT_EQ(recorded->root_password, password);

  // The installed server takes the recorded password and nothing else. It runs on a port the kernel
  // hands out: parallel tests that all start from 3306 may have taken the recorded one meanwhile.
  const std::uint16_t free_port = testing::kernel_chosen_port();
  auto server = platform::Child::spawn({.argv = mariadb::server_command(paths, free_port)});
  ASSERT_TRUE(server.ok()) << server.error();
  const auto root = testing::tcp_login(paths, "root", password, free_port);
  auto ready = mariadb::wait_for_server(*server, paths.client_program(), root, mariadb::kServerReadyLimit);
  EXPECT_TRUE(ready.ok()) << ready.error();
  auto wrong = database::run_client_program(
      paths.client_program(), testing::tcp_login(paths, "root", "wrong", free_port), {.statements = "SELECT 1;"});
  ASSERT_TRUE(wrong.ok()) << wrong.error();
  EXPECT_FALSE(wrong->status.success());
  mariadb::shut_down_server(*server, paths, root);

  // The installed server's day: started, a database for a game server, the browser and the console
  // on it, stopped.
  const auto day = testing::run_invoke_session(
      QBH_INVOKE_PATH,
      {
          json::array({"start_mariadb"}),
          json::array({"check_mariadb_status"}),
          json::array({"setup_mariadb_database", {{"serverName", "Desert Nights"}}}),
          json::array({"get_databases"}),
          json::array({"execute_sql_query",
                       {{"database", "fivem_desertnights"}, {"query", "CREATE TABLE t (id INT); INSERT INTO t VALUES (1), (2)"}}}),
          json::array({"get_table_data", {{"database", "fivem_desertnights"}, {"table", "t"}}}),
          json::array({"stop_mariadb"}),
          json::array({"check_mariadb_status"}),
      },
      kSessionLimit);
  const auto answers = day.answers();
  ASSERT_EQ(answers.size(), 8U) << json(day.lines).dump(2) << day.stderr_text;
  for (const auto& answer : answers) ASSERT_TRUE(answer.contains("ok")) << answer.dump() << day.stderr_text;
  const auto started_port = answers[0]["ok"].get<std::uint16_t>();
  EXPECT_EQ(answers[1]["ok"]["running"], true);
  EXPECT_EQ(answers[1]["ok"]["installed"], true);
  EXPECT_EQ(answers[1]["ok"]["port"], started_port);
  EXPECT_EQ(answers[2]["ok"]["database"], "fivem_desertnights");
  EXPECT_EQ(answers[2]["ok"]["port"], started_port);
  // A fresh installation has no "test" database (nor the anonymous accounts that come with it).
  EXPECT_EQ(answers[3]["ok"], json::array({"fivem_desertnights"}));
  EXPECT_EQ(answers[4]["ok"]["affected_rows"], 2);
  EXPECT_EQ(answers[5]["ok"]["rows"], json::parse(R"([{"id": "1"}, {"id": "2"}])"));
  EXPECT_EQ(answers[6]["ok"], nullptr);
  EXPECT_EQ(answers[7]["ok"]["running"], false);
}

}  // namespace
}  // namespace qbh
