// A database and an account per game server: the names, the password, and the provisioning against a
// real MariaDB server, including the failures and what they print.
#include "command_layer/command_table.hpp"
#include "database/client_runner.hpp"
#include "database/mysql_client.hpp"
#include "database/sql_quoting.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/provisioning.hpp"
#include "support/mariadb_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace qbh::mariadb {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

constexpr auto kReplyLimit = 120s;
constexpr int kPasswordDraws = 2000;
constexpr const char* kSystemPluginDir = "/usr/lib/mysql/plugin";
// Each of the 55 characters is expected about 580 times in 2000 passwords; far fewer means a skewed draw.
constexpr int kFewestExpectedDraws = 300;

TEST(ProvisioningNames, FromServerNames) {
  struct Case {
    std::string server_name;
    std::string database;
    std::string account;
  };
  const std::string forty(40, 'Q');
  const std::vector<Case> cases = {
      {"My Server!", "fivem_myserver", "fivem_myserv_user"},
      {"Test_Server_2", "fivem_test_server_2", "fivem_test_s_user"},
      {"!!! -- ... ??", "fivem_server", "fivem_server_user"},
      {"   ", "fivem_server", "fivem_server_user"},
      {"", "fivem_server", "fivem_server_user"},
      {forty, "fivem_" + std::string(32, 'q'), "fivem_qqqqqq_user"},
      // Arabic letters stay (lower-casing leaves them); each takes two bytes, so three fill the account.
      {"خادم الرياض", "fivem_خادمالرياض", "fivem_خاد_user"},
      // The 12th byte falls inside "خ": the cut moves back to the start of that letter.
      {"abcdeخادم", "fivem_abcdeخادم", "fivem_abcde_user"},
      {"abcdefخ", "fivem_abcdefخ", "fivem_abcdef_user"},
      // Full lower-casing, with the Greek final sigma, and letters and digits of any script.
      {"ΟΔΟΣ Ω", "fivem_οδοςω", "fivem_οδο_user"},
      {"ÄÖÜ-Straße", "fivem_äöüstraße", "fivem_äöü_user"},
      {"Server ٣ Ⅻ", "fivem_server٣ⅻ", "fivem_server_user"},
      // Symbols go, and so do letters beyond U+FFFF, which MariaDB names can't hold.
      {"🎮 Game 𝐀𝐁", "fivem_game", "fivem_game_user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_name);
    const auto database = database_name_for(c.server_name);
    EXPECT_EQ(database, c.database);
    EXPECT_EQ(account_name_for(database), c.account);
  }
  // At most 32 characters, counted as characters, not bytes.
  std::string arabic;
  for (int i = 0; i < 40; ++i) arabic += "ب";
  std::string kept;
  for (int i = 0; i < 32; ++i) kept += "ب";
  EXPECT_EQ(database_name_for(arabic), "fivem_" + kept);
}

TEST(ProvisioningPassword, SixteenCharactersDrawnEvenlyFromTheAlphabet) {
  std::map<char, int> seen;
  std::set<std::string> passwords;
  for (int i = 0; i < kPasswordDraws; ++i) {
    const auto password = generate_database_password();
    ASSERT_EQ(password.size(), 16U);
    for (char c : password) {
      ASSERT_NE(kDatabasePasswordAlphabet.find(c), std::string_view::npos) << password;
      ++seen[c];
    }
    passwords.insert(password);
  }
  EXPECT_EQ(passwords.size(), static_cast<std::size_t>(kPasswordDraws));
  EXPECT_EQ(kDatabasePasswordAlphabet.size(), 55U);
  for (char c : std::string_view("IOilo01")) EXPECT_EQ(kDatabasePasswordAlphabet.find(c), std::string_view::npos) << c;
  for (char c : kDatabasePasswordAlphabet) EXPECT_GE(seen[c], kFewestExpectedDraws) << c;
}

// The printed lines of one call; none may hold a password.
struct Printed {
  std::string text;
  bool has_line(const std::string& line) const { return text.find(line + "\n") != std::string::npos; }
};

class Provisioning : public ::testing::Test {
 protected:
  // Through the dispatcher (the command is a task), with standard output captured.
  app::CommandResult setup(const std::string& server_name, Printed* printed = nullptr) {
    ::testing::internal::CaptureStdout();
    auto reply = app_.call("setup_mariadb_database", Json{{"serverName", server_name}}, kReplyLimit);
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (printed) printed->text = out;
    return reply;
  }

  Json created(const std::string& server_name, Printed* printed = nullptr) {
    auto reply = setup(server_name, printed);
    EXPECT_TRUE(reply.ok()) << server_name << ": " << reply.error();
    return reply ? *reply : Json::object();
  }

  testing::TestApp app_;
};

// Whether the account can open the database (a grant on another database must not let it in).
bool can_use(const testing::MariaDbTestServer& server, const Json& account, const std::string& database) {
  auto run = database::run_client_program(
      server.paths().client_program(),
      testing::tcp_login(server.paths(), account["username"].get<std::string>(), account["password"].get<std::string>(),
                         server.port()),
      {.statements = "USE " + database::quote_identifier(database) + ";\nSELECT 1;\n"});
  return run && run->status.success();
}

TEST_F(Provisioning, WithoutInstallationOrConfiguration) {
  EXPECT_EQ(app_.core().table().find("setup_mariadb_database")->mode, app::Mode::task);
  auto reply = setup("My Server");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "MariaDB غير مثبت");

  testing::lay_out_installation(paths_under(app_.xdg().app_data_dir()));
  reply = setup("My Server");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), database::kNoConfiguration);
}

TEST_F(Provisioning, CreatesDatabasesAndAccountsThatLogIn) {
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  testing::MariaDbTestServer server(app_.xdg().app_data_dir());

  Printed printed;
  const auto first = created("My Server!", &printed);
  ASSERT_EQ(first.size(), 5U) << first.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"host", "port", "database", "username", "password"}));
  EXPECT_EQ(first["host"], "localhost");
  EXPECT_EQ(first["port"], server.port());
  EXPECT_EQ(first["database"], "fivem_myserver");
  EXPECT_EQ(first["username"], "fivem_myserv_user");
  const std::string password = first["password"];
  EXPECT_TRUE(server.can_log_in("fivem_myserv_user", password));
  EXPECT_EQ(server.sql("SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA "
                       "WHERE SCHEMA_NAME = 'fivem_myserver';"),
            "utf8mb4\tutf8mb4_unicode_ci\n");
  EXPECT_EQ(server.sql("SELECT host FROM mysql.user WHERE user = 'fivem_myserv_user' ORDER BY host;"),
            "%\n127.0.0.1\nlocalhost\n");

  for (const auto& line : {"[MariaDB] Setting up database: fivem_myserver", "[MariaDB] User: fivem_myserv_user",
                           "[MariaDB] Database and user created successfully!",
                           "[MariaDB] User verification successful - user can connect!"}) {
    EXPECT_TRUE(printed.has_line(line)) << line << "\n" << printed.text;
  }
  EXPECT_TRUE(printed.has_line(fmt::format("[MariaDB] Port: {}", server.port()))) << printed.text;
  EXPECT_TRUE(printed.has_line("[MariaDB] MySQL client: \"" + server.paths().client_program().string() + "\""))
      << printed.text;
  EXPECT_EQ(printed.text.find(password), std::string::npos);
  EXPECT_EQ(printed.text.find(server.root_password()), std::string::npos);

  // A second call keeps the database and its tables but replaces the password.
  server.sql("CREATE TABLE fivem_myserver.players (id INT);");
  const auto second = created("My Server!");
  EXPECT_EQ(second["database"], "fivem_myserver");
  EXPECT_NE(second["password"], password);
  EXPECT_FALSE(server.can_log_in("fivem_myserv_user", password));
  EXPECT_TRUE(server.can_log_in("fivem_myserv_user", second["password"]));
  EXPECT_EQ(server.sql("SHOW TABLES FROM fivem_myserver;"), "players\n");

  // Names beyond ASCII work end to end, including an account cut back to a character boundary.
  for (const auto& [name, database, account] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"خادم الرياض", "fivem_خادمالرياض", "fivem_خاد_user"},
           {"abcdeخادم", "fivem_abcdeخادم", "fivem_abcde_user"},
           {"!!!", "fivem_server", "fivem_server_user"}}) {
    SCOPED_TRACE(name);
    const auto reply = created(name);
    EXPECT_EQ(reply["database"], database);
    EXPECT_EQ(reply["username"], account);
    EXPECT_TRUE(server.can_log_in(account, reply["password"]));
    EXPECT_TRUE(can_use(server, reply, database));
  }

  // "_" in a grant is a pattern: the account of fivem_a_b must not reach fivem_a1b.
  const auto with_underscore = created("a_b");
  const auto lookalike = created("a1b");
  EXPECT_TRUE(can_use(server, with_underscore, "fivem_a_b"));
  EXPECT_FALSE(can_use(server, with_underscore, "fivem_a1b"));
  EXPECT_TRUE(can_use(server, lookalike, "fivem_a1b"));
  EXPECT_FALSE(can_use(server, lookalike, "fivem_a_b"));

  // No option file outlives its client, and none is made in the shared temporary folder.
  EXPECT_TRUE(stdfs::is_empty(tmp.path()));
  EXPECT_TRUE(stdfs::is_empty(server.paths().client_tmp_dir()));
}

// A stand-in client that fails every login but root's, so the script succeeds and the check of the new
// account does not.
void refuse_other_logins(const MariaDBPaths& paths) {
  const auto client = paths.client_program();
  const auto real = stdfs::read_symlink(client);
  stdfs::remove(client);
  testing::write_text(client,
                      "#!/bin/sh\n"
                      "for a in \"$@\"; do [ \"$a\" = root ] && exec " + real.string() + " \"$@\"; done\n"
                      "echo \"ERROR 1045 (28000): Access denied for this account\" >&2\n"
                      "exit 1\n");
  stdfs::permissions(client, stdfs::perms(0755));
}

TEST_F(Provisioning, FailuresAreReportedWithoutPasswords) {
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  testing::MariaDbTestServer server(app_.xdg().app_data_dir());

  // A password policy that our alphabet can't meet makes CREATE USER fail while connected: the client
  // would echo that statement, password and all, unless told not to.
  // The server looks for plugins below its installation folder; Debian keeps them elsewhere.
  const auto plugins = server.paths().install_dir() / "lib/mysql/plugin";
  stdfs::create_directories(plugins.parent_path());
  stdfs::create_directory_symlink(kSystemPluginDir, plugins);
  server.sql("INSTALL SONAME 'simple_password_check';");
  Printed printed;
  auto reply = setup("Policy", &printed);
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().starts_with("Failed to setup database: ERROR 1819")) << reply.error();
  EXPECT_TRUE(printed.text.find("[MariaDB] Setup failed - stderr: ERROR 1819") != std::string::npos) << printed.text;
  EXPECT_TRUE(printed.has_line("[MariaDB] Setup failed - stdout: ")) << printed.text;
  EXPECT_EQ(printed.text.find("IDENTIFIED BY"), std::string::npos) << printed.text;
  EXPECT_EQ(reply.error().find("IDENTIFIED BY"), std::string::npos) << reply.error();
  EXPECT_EQ(printed.text.find("successfully"), std::string::npos) << printed.text;
  server.sql("UNINSTALL SONAME 'simple_password_check';");

  // Details that don't log in are no success.
  refuse_other_logins(server.paths());
  reply = setup("Checked", &printed);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Failed to setup database: ERROR 1045 (28000): Access denied for this account");
  EXPECT_TRUE(printed.has_line("[MariaDB] Database and user created successfully!")) << printed.text;
  EXPECT_TRUE(printed.has_line(
      "[MariaDB] Warning: User verification failed: ERROR 1045 (28000): Access denied for this account"))
      << printed.text;

  // With the server stopped the client's connection error is the answer.
  server.stop();
  reply = setup("After Stop", &printed);
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().starts_with("Failed to setup database: ")) << reply.error();
  EXPECT_NE(reply.error().find("Can't connect"), std::string::npos) << reply.error();
  EXPECT_NE(printed.text.find("[MariaDB] Setup failed - stderr: "), std::string::npos) << printed.text;
  EXPECT_EQ(printed.text.find(server.root_password()), std::string::npos) << printed.text;
  EXPECT_EQ(printed.text.find("IDENTIFIED BY"), std::string::npos) << printed.text;

  EXPECT_TRUE(stdfs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace qbh::mariadb
