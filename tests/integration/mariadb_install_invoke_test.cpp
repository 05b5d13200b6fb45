// A fresh MariaDB installation through the headless runner, against the loopback release host serving
// an archive made from Debian's programs: progress events, the recorded configuration, a repeated call
// answered at once, a server that takes the new root password, and then a session that starts it,
// provisions a game server's database, browses and edits it, and stops it.
#include "commands/database/client_runner.hpp"
#include "commands/mariadb/mariadb_config.hpp"
#include "commands/mariadb/mariadb_paths.hpp"
#include "commands/mariadb/root_password.hpp"
#include "commands/mariadb/server_programs.hpp"
#include "fakes/fake_mariadb_archive.hpp"
#include "platform/peers.hpp"
#include "platform/process.hpp"
#include "support/mariadb_archive.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace qbh {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(MariaDbInstallThroughInvoke, FreshInstallThenTheSameAnswer) {
  testing::XdgSandbox xdg;
  testing::FakeMariaDbArchive host(testing::mariadb_release_archive());
  testing::ScopedEnv archive_url(platform::peers::kMariaDbArchiveUrlVariable, host.base_url());

  platform::SpawnOptions options;
  options.argv = {QBH_INVOKE_PATH, "-"};
  options.stdin_mode = platform::Stdio::pipe;
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  const std::string input = "[\"download_and_install_mariadb\"]\n[\"download_and_install_mariadb\"]\n";
  auto ran = platform::run_captured(options, input, std::chrono::seconds(150));
  ASSERT_TRUE(ran.ok()) << ran.error();

  std::vector<json> replies;
  std::vector<std::string> steps;
  bool event_after_reply = false;
  std::istringstream out(ran->stdout_text);
  for (std::string line; std::getline(out, line);) {
    json parsed = json::parse(line);
    if (parsed.contains("event")) {
      EXPECT_EQ(parsed["event"], "mariadb-install-progress");
      const std::string step = parsed["payload"]["step"];
      if (steps.empty() || steps.back() != step) steps.push_back(step);
      event_after_reply = event_after_reply || !replies.empty();
    } else {
      replies.push_back(parsed);
    }
  }
  ASSERT_EQ(replies.size(), 2U) << ran->stdout_text << ran->stderr_text;
  ASSERT_TRUE(replies[0].contains("ok")) << replies[0].dump() << "\n" << ran->stderr_text;
  EXPECT_EQ(replies[1], replies[0]) << "a complete installation is answered as recorded";
  EXPECT_FALSE(event_after_reply) << "the second call sends no event";
  EXPECT_THAT(steps, ElementsAre("downloading", "extracting", "initializing", "complete"));
  EXPECT_EQ(host.archive_requests(), 1U);

  const auto port = replies[0]["ok"]["port"].get<std::uint16_t>();
  const auto password = replies[0]["ok"]["root_password"].get<std::string>();
  EXPECT_THAT(ran->stderr_text, HasSubstr("[MariaDB] Root password set successfully\n"));
  EXPECT_THAT(ran->stderr_text + ran->stdout_text.substr(0, ran->stdout_text.find("\"ok\"")), Not(HasSubstr(password)))
      << "no line or event carries the password";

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
  const database::ClientLogin root{.user = "root", .password = password, .port = free_port};
  auto ready = mariadb::wait_for_server(*server, paths.client_program(), root, mariadb::kServerReadyLimit);
  EXPECT_TRUE(ready.ok()) << ready.error();
  auto wrong = database::run_client_program(
      paths.client_program(), {.user = "root", .password = "wrong", .port = free_port}, {.statements = "SELECT 1;"});
  ASSERT_TRUE(wrong.ok()) << wrong.error();
  EXPECT_FALSE(wrong->status.success());
  mariadb::shut_down_server(*server, paths, root);

  // The installed server's day: started, a database for a game server, the browser and the console
  // on it, stopped.
  const std::string day =
      "[\"start_mariadb\"]\n"
      "[\"check_mariadb_status\"]\n"
      "[\"setup_mariadb_database\", {\"serverName\": \"Desert Nights\"}]\n"
      "[\"get_databases\"]\n"
      "[\"execute_sql_query\", {\"database\": \"fivem_desertnights\", \"query\": \"CREATE TABLE t (id INT); "
      "INSERT INTO t VALUES (1), (2)\"}]\n"
      "[\"get_table_data\", {\"database\": \"fivem_desertnights\", \"table\": \"t\"}]\n"
      "[\"stop_mariadb\"]\n"
      "[\"check_mariadb_status\"]\n";
  auto lived = platform::run_captured(options, day, std::chrono::seconds(150));
  ASSERT_TRUE(lived.ok()) << lived.error();
  std::vector<json> answers;
  std::istringstream lines(lived->stdout_text);
  for (std::string line; std::getline(lines, line);) {
    json parsed = json::parse(line);
    if (!parsed.contains("event")) answers.push_back(parsed);
  }
  ASSERT_EQ(answers.size(), 8U) << lived->stdout_text << lived->stderr_text;
  for (const auto& answer : answers) ASSERT_TRUE(answer.contains("ok")) << answer.dump() << lived->stderr_text;
  const auto started_port = answers[0]["ok"].get<std::uint16_t>();
  EXPECT_EQ(answers[1]["ok"]["running"], true);
  EXPECT_EQ(answers[1]["ok"]["installed"], true);
  EXPECT_EQ(answers[1]["ok"]["port"], started_port);
  EXPECT_EQ(answers[2]["ok"]["database"], "fivem_desertnights");
  EXPECT_EQ(answers[2]["ok"]["port"], started_port);
  EXPECT_THAT(answers[3]["ok"].get<std::vector<std::string>>(), ::testing::Contains("fivem_desertnights"));
  EXPECT_EQ(answers[4]["ok"]["affected_rows"], 2);
  EXPECT_EQ(answers[5]["ok"]["rows"], json::parse(R"([{"id": "1"}, {"id": "2"}])"));
  EXPECT_EQ(answers[6]["ok"], nullptr);
  EXPECT_EQ(answers[7]["ok"]["running"], false);
}

}  // namespace
}  // namespace qbh
