// The database browser's catalogue: the parsing of the client's listings, the size text, and the
// commands against a real MariaDB server holding awkward names.
#include "command_layer/command_table.hpp"
#include "database/catalogue.hpp"
#include "database/mysql_client.hpp"
#include "database/sql_quoting.hpp"
#include "mariadb/mariadb_config.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/mariadb_state.hpp"
#include "support/command_modes.hpp"
#include "support/mariadb_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace qbh::database {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

constexpr auto kReplyLimit = 120s;
// An upper bound for the poll on the killed child; the loop leaves as soon as the child has ended.
constexpr auto kProcessEndLimit = 10s;
constexpr const char* kNotAllowed = "Access to database '{}' is not allowed";

// The catalogue's commands in a table of their own, called through the dispatcher so each runs in its mode.
class Catalogue : public ::testing::Test {
 protected:

  app::CommandResult call(const std::string& name, const Json& args = Json::object()) {
    return app_.call(name, args, kReplyLimit);
  }

  // Expects success and hands back the value. A failed command is recorded with its error text and
  // gives a null Json, so the calling test goes on instead of reading a value that is not there.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto reply = call(name, args);
    EXPECT_TRUE(reply.ok()) << name << ": " << reply.error();
    return reply ? *reply : Json();
  }

  // The mirror of ok: an unexpected answer is dumped into the failure message, and the empty
  // string returned then matches none of the expected errors.
  std::string error_of(const std::string& name, const Json& args = Json::object()) {
    auto reply = call(name, args);
    EXPECT_FALSE(reply.ok()) << name << " answered " << reply->dump();
    return reply ? std::string() : reply.error();
  }

  // gtest builds a new fixture object for each test, so each one gets an application of its own.
  testing::TestApp app_;
};

// Direct entries only, in no fixed order, which is enough to ask whether a folder is empty.
std::vector<stdfs::path> entries_of(const stdfs::path& folder) {
  std::vector<stdfs::path> out;
  for (const auto& entry : stdfs::directory_iterator(folder)) out.push_back(entry.path());
  return out;
}

TEST(CatalogueSizeText, MegabytesFromOneUpKilobytesBelow) {
  struct Case {
    double megabytes;
    const char* text;
  };
  // The unit is chosen before rounding: 0.99 * 1024 is 1013.76 and shows as 1014 KB, while 9.96 is
  // already in megabytes and becomes 10.0. The ties are real ones, since 1.25 and 1.75 are exact
  // in binary and dividing 2.5 by 1024 changes just the exponent.
  const std::vector<Case> cases = {
      {1.34, "1.3 MB"},   {0.5, "512 KB"},      {1.0, "1.0 MB"},   {0.99, "1014 KB"},  {12.34, "12.3 MB"},
      {0.05, "51 KB"},    {0.0, "0 KB"},        {0.02, "20 KB"},   {9.96, "10.0 MB"},  {2048.0, "2048.0 MB"},
      // Exact ties go to the even digit.
      {1.25, "1.2 MB"},   {1.75, "1.8 MB"},     {2.5 / 1024, "2 KB"}, {3.5 / 1024, "4 KB"},
      // Just under one megabyte stays in kilobytes, even where it rounds up to 1024.
      {0.9999, "1024 KB"},
      // Nothing that is not a size shows as one.
      {std::numeric_limits<double>::quiet_NaN(), "0 KB"}, {std::numeric_limits<double>::infinity(), "0 KB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.megabytes);
    EXPECT_EQ(size_text(c.megabytes), c.text);
  }
}

TEST(CatalogueParsing, DatabaseListDropsSystemSchemasOnly) {
  // The match is on the whole name with its letter case, so "MySQL" and "sys2" stay. An empty name
  // is kept too, and the order is unchanged.
  EXPECT_EQ(collect_user_databases({"information_schema", "shop", "mysql", "", "MySQL", "performance_schema", "sys",
                                    "sys2"}),
            (std::vector<std::string>{"shop", "", "MySQL", "sys2"}));
  // Names come back as stored: the client's escapes are undone.
  EXPECT_EQ(parse_database_list("information_schema\na\\tb\nback\\\\slash\nmysql\nq'x`y\n"),
            (std::vector<std::string>{"a\tb", "back\\slash", "q'x`y"}));
  // No output means no database, not one database with an empty name, which the filter above would
  // let through.
  EXPECT_TRUE(parse_database_list("").empty());
}

TEST(CatalogueParsing, Statistics) {
  struct Case {
    std::string output;
    std::uint32_t tables;
    std::uint64_t rows;
    std::string size;
  };
  // The fields are tables, rows and megabytes, and each is read on its own: 4294967296 is 2^32,
  // one too many for the 32-bit table count, and 1.5 is no whole number, so both become 0 while
  // 2e0 still gives 2.0 MB. The long row count is 2^64 - 1, the largest that fits. Blanks and a
  // carriage return around a number do no harm.
  const std::vector<Case> cases = {
      {"3\t120\t1.34\n", 3, 120, "1.3 MB"},
      {"0\t0\t0\n", 0, 0, "0 KB"},
      {"  7\t18446744073709551615\t0.50 \r\n", 7, 18446744073709551615ULL, "512 KB"},
      // Unreadable numbers count as 0; too few fields give the empty statistics.
      {"x\t-1\tNULL\n", 0, 0, "0 KB"},
      {"4294967296\t1.5\t2e0\n", 0, 0, "2.0 MB"},
      {"5\t6\n", 0, 0, "0 KB"},
      {"", 0, 0, "0 KB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.output));
    const auto stats = parse_database_stats(c.output);
    EXPECT_EQ(stats.tables, c.tables);
    EXPECT_EQ(stats.total_rows, c.rows);
    EXPECT_EQ(stats.size, c.size);
  }
  // The dumped text is compared, so the order of the keys counts as well as their values. 0.03 *
  // 1024 is 30.72, hence 31 KB.
  EXPECT_EQ(parse_database_stats("2\t9\t0.03\n").to_json().dump(), R"({"tables":2,"total_rows":9,"size":"31 KB"})");
}

TEST(CatalogueParsing, Tables) {
  // "short" has three fields instead of four and is left out without disturbing the rows around
  // it. For the view, NULL rows and size count as 0, but the engine keeps the word NULL as its
  // text.
  const std::string output =
      "a\\tb\t12\t1.34\tInnoDB\n"
      "short\t1\t0.5\n"
      "view\tNULL\tNULL\tNULL\n"
      "back\\\\slash\t\t\tAria\n";
  const auto tables = parse_tables(output);
  Json listed = Json::array();
  for (const auto& table : tables) listed.push_back(table.to_json());
  EXPECT_EQ(listed.dump(),
            R"([{"name":"a\tb","rows":12,"size":"1.3 MB","engine":"InnoDB"},)"
            R"({"name":"view","rows":0,"size":"0 KB","engine":"NULL"},)"
            R"({"name":"back\\slash","rows":0,"size":"0 KB","engine":"Aria"}])");
}

TEST(CatalogueParsing, Columns) {
  // The fields are name, type, nullable, key, default and extra. A default of NULL becomes null
  // while an empty one stays an empty text; for the key, both become null. Nullable takes "YES" in
  // capitals, so "yes" gives false. The row with three fields is dropped.
  const std::string output =
      "id\tint(11)\tNO\tPRI\tNULL\tauto_increment\n"
      "note\tvarchar(20)\tYES\t\ta\\tb\\\\c\\nd\t\n"
      "blank\tvarchar(5)\tYES\tNULL\t\t\n"
      "too\tfew\tfields\n"
      "flag\ttinyint(1)\tyes\tMUL\t0\tDEFAULT_GENERATED\n";
  Json listed = Json::array();
  for (const auto& column : parse_columns(output)) listed.push_back(column.to_json());
  // The j delimiter is needed because the text holds a bracket followed by a quote, as in
  // "int(11)", which would end a plain raw string.
  EXPECT_EQ(listed.dump(),
            R"j([{"name":"id","column_type":"int(11)","nullable":false,"key":"PRI","default":null,"extra":"auto_increment"},)j"
            R"j({"name":"note","column_type":"varchar(20)","nullable":true,"key":null,"default":"a\tb\\c\nd","extra":""},)j"
            R"j({"name":"blank","column_type":"varchar(5)","nullable":true,"key":null,"default":"","extra":""},)j"
            R"j({"name":"flag","column_type":"tinyint(1)","nullable":false,"key":"MUL","default":"0","extra":"DEFAULT_GENERATED"}])j");
}

TEST_F(Catalogue, CommandsRunInTheirModes) {
  // The connection details are the one command here that needs no database client; the other four
  // run one, and are expected as tasks.
  const testing::ExpectedModes cases = {
      {"get_database_connection_info", app::Mode::once}, {"get_databases", app::Mode::task},
      {"get_database_stats", app::Mode::task},           {"get_database_tables", app::Mode::task},
      {"get_table_columns", app::Mode::task},
  };
  testing::expect_command_modes(app_.core().table(), cases);
}

TEST_F(Catalogue, WithoutInstallationOrConfiguration) {
  // The guard answers first, before any folder, configuration or client is looked at.
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // With nothing installed or configured, the error that comes back shows which check ran first.
  // For "shop", get_database_tables reports the missing installation, while the others report the
  // missing configuration. The last case leaves out the table and is refused over its arguments.
  const std::vector<Case> cases = {
      {"get_database_stats", {{"database", "mysql"}}, fmt::format(kNotAllowed, "mysql")},
      {"get_database_tables", {{"database", "information_schema"}}, fmt::format(kNotAllowed, "information_schema")},
      {"get_table_columns", {{"database", "performance_schema"}, {"table", "t"}},
       fmt::format(kNotAllowed, "performance_schema")},
      {"get_table_columns", {{"database", "sys"}, {"table", "t"}}, fmt::format(kNotAllowed, "sys")},
      // Letter case counts: "MySQL" is a user database, so the next check answers.
      {"get_database_stats", {{"database", "MySQL"}}, kNoConfiguration},
      {"get_database_tables", {{"database", "shop"}}, "MariaDB غير مثبت"},
      {"get_table_columns", {{"database", "shop"}, {"table", "t"}}, kNoConfiguration},
      {"get_databases", Json::object(), kNoConfiguration},
      {"get_table_columns", {{"database", "shop"}},
       "invalid args `table` for command `get_table_columns`: command get_table_columns missing required key table"},
  };
  for (const auto& c : cases) {
    // The brackets make the right-hand side a std::string first; without them two character
    // pointers would be added, which does not compile.
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    EXPECT_EQ(error_of(c.command, c.args), c.error);
  }
  // Here a missing configuration is no error: the command succeeds and answers null.
  auto info = call("get_database_connection_info");
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_TRUE(info->is_null());
}

TEST_F(Catalogue, ConnectionInfoFollowsTheServerProcess) {
  const auto paths = mariadb::paths_under(app_.xdg().app_data_dir());
  // The password holds a hash, a double quote and a backslash, which have meanings of their own in
  // an option file, so it comes back whole only if writing and reading agree on the quoting.
  ASSERT_TRUE(mariadb::save_config_file(paths.config_file(), {.port = 3417, .root_password = "pw#\"\\x"}).ok());
  EXPECT_EQ(ok("get_database_connection_info").dump(),
            R"({"host":"localhost","port":3417,"user":"root","password":"pw#\"\\x","database":"mysql","is_connected":false})");

  // A sleeping process plays the server. is_connected turns true although nothing here listens on
  // the port, so it follows the child in the slot and not a connection.
  auto child = platform::Child::spawn({.argv = {"sleep", "60"}});
  ASSERT_TRUE(child.ok()) << child.error();
  // Taken before the child moves into the slot, because the signal and the /proc checks below need
  // it.
  const pid_t pid = child->pid();
  auto& state = app_.handle().get<mariadb::MariaDBProcessState>();
  state.process.put(std::move(*child));
  EXPECT_EQ(ok("get_database_connection_info")["is_connected"], true);

  // Once the server has ended it is reaped and leaves the slot.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // kill returns before the process has ended, hence the poll with a deadline.
  const auto deadline = std::chrono::steady_clock::now() + kProcessEndLimit;
  auto ended = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, process_state;
    // The stat line starts with the pid, the name in brackets and the state. Splitting at blanks
    // works because "(sleep)" holds none.
    stat >> pid_field >> name >> process_state;
    return process_state == "Z";
  };
  while (!ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // State Z means ended but not yet waited for. Had the child been reaped already, the file would
  // be gone and the state empty, so this also shows that the reaping is still to come.
  ASSERT_TRUE(ended());
  // Asking is what reaps: after this call the slot is empty and the zombie's /proc entry is gone.
  EXPECT_EQ(ok("get_database_connection_info")["is_connected"], false);
  EXPECT_FALSE(state.process.has_value());
  EXPECT_FALSE(stdfs::exists("/proc/" + std::to_string(pid)));
}

// One real server for the whole browse: databases, tables and a view whose names hold a quote, a
// backslash, a backtick and a tab; then the same commands once the server has stopped.
TEST_F(Catalogue, BrowsesARealServer) {
  // The folder starts empty, so leftover temporary files can be found at the end. It and TMPDIR
  // are set up before the server, and therefore also outlive it.
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  testing::MariaDbTestServer server(app_.xdg().app_data_dir());
  // The initialiser may leave its "test" database; the application's fresh server has none.
  server.sql("DROP DATABASE IF EXISTS test;");
  // The server does hold its system schemas; the empty array shows that they are filtered out.
  EXPECT_EQ(ok("get_databases"), Json::array());

  // Kept in the order the server returns, since the reply is compared with this list as it stands.
  const std::vector<std::string> databases = {"back\\slash", "q'uote", "tick`tock"};
  for (const auto& database : databases) {
    // The quoted form is for the set-up script alone. The commands below get the raw name and must
    // quote it themselves.
    const std::string db = quote_identifier(database);
    // Two layers of escapes meet here. C++ turns the default of note into 'a\tb\\c\nd', which the
    // server reads as a tab, one backslash and a line feed. Backslashes mean nothing between
    // backticks, so those names are sent as they are, and a backtick is doubled instead. The rows
    // go into the MyISAM table because its stored row count is exact, while InnoDB's is an
    // estimate.
    server.sql("CREATE DATABASE " + db + ";\n"
               "CREATE TABLE " + db + ".`it's` (id INT PRIMARY KEY) ENGINE=InnoDB;\n"
               "CREATE TABLE " + db + ".`back\\slash` (id INT PRIMARY KEY, v VARCHAR(10), KEY (v)) ENGINE=InnoDB;\n"
               "CREATE TABLE " + db + ".`tab\there` (n INT) ENGINE=MyISAM;\n"
               "INSERT INTO " + db + ".`tab\there` VALUES (1), (2), (3);\n"
               "CREATE TABLE " + db + ".`tick``tock` (\n"
               "  id INT PRIMARY KEY AUTO_INCREMENT,\n"
               "  note VARCHAR(20) DEFAULT 'a\\tb\\\\c\\nd',\n"
               "  blank VARCHAR(5) NOT NULL DEFAULT '',\n"
               "  maybe INT,\n"
               "  indexed INT NOT NULL DEFAULT 7, KEY (indexed)) ENGINE=InnoDB;\n"
               "CREATE VIEW " + db + ".`view'd` AS SELECT 1 AS one;\n");
  }
  EXPECT_EQ(ok("get_databases"), Json(databases));

  // The sizes are those of megabyte figures with two decimals: 0.02 * 1024 is 20.48, shown as 20
  // KB, and 0.03 gives 30.72, shown as 31 KB.
  for (const auto& database : databases) {
    SCOPED_TRACE(database);
    // The server orders the names; a view has no rows, no size and no engine.
    EXPECT_EQ(ok("get_database_tables", {{"database", database}}),
              Json::parse(R"([{"name":"back\\slash","rows":0,"size":"31 KB","engine":"InnoDB"},)"
                          R"({"name":"it's","rows":0,"size":"20 KB","engine":"InnoDB"},)"
                          R"({"name":"tab\there","rows":3,"size":"0 KB","engine":"MyISAM"},)"
                          R"({"name":"tick`tock","rows":0,"size":"31 KB","engine":"InnoDB"},)"
                          R"({"name":"view'd","rows":0,"size":"0 KB","engine":"NULL"}])"));
    // The view counts as a table, which makes five. 82 KB is 0.08 * 1024 = 81.92.
    EXPECT_EQ(ok("get_database_stats", {{"database", database}}),
              Json::parse(R"({"tables":5,"total_rows":3,"size":"82 KB"})"));
    // The script says INT and the server reports int(11), with its default display width. maybe
    // has no default and gives null, while blank has an empty one.
    EXPECT_EQ(ok("get_table_columns", {{"database", database}, {"table", "tick`tock"}}),
              Json::parse(R"j([{"name":"id","column_type":"int(11)","nullable":false,"key":"PRI","default":null,"extra":"auto_increment"},)j"
                          R"j({"name":"note","column_type":"varchar(20)","nullable":true,"key":null,"default":"a\tb\\c\nd","extra":""},)j"
                          R"j({"name":"blank","column_type":"varchar(5)","nullable":false,"key":null,"default":"","extra":""},)j"
                          R"j({"name":"maybe","column_type":"int(11)","nullable":true,"key":null,"default":null,"extra":""},)j"
                          R"j({"name":"indexed","column_type":"int(11)","nullable":false,"key":"MUL","default":"7","extra":""}])j"));
  }
  // A database without tables, and one that is not there.
  server.sql("CREATE DATABASE empty_one;");
  EXPECT_EQ(ok("get_database_stats", {{"database", "empty_one"}}),
            Json::parse(R"({"tables":0,"total_rows":0,"size":"0 KB"})"));
  // An absent database gives an empty table list, whereas asking for columns in it, as below,
  // fails with the server's message.
  EXPECT_EQ(ok("get_database_tables", {{"database", "nowhere"}}), Json::array());
  const auto missing = error_of("get_table_columns", {{"database", "nowhere"}, {"table", "t"}});
  EXPECT_TRUE(missing.starts_with("Query failed: ")) << missing;
  EXPECT_NE(missing.find("nowhere"), std::string::npos) << missing;

  // The connection details need no client; nothing here holds the server's process.
  const auto info = ok("get_database_connection_info");
  // The server was started on the application's own data folder, so port and password must agree
  // with what it uses.
  EXPECT_EQ(info["port"], server.port());
  EXPECT_EQ(info["password"], server.root_password());
  EXPECT_EQ(info["is_connected"], false);

  // Every client run took its option file with it.
  EXPECT_TRUE(entries_of(tmp.path()).empty());

  server.stop();
  struct Case {
    const char* command;
    Json args;
  };
  // The names used here were created above, so the lost connection is what makes these fail.
  const std::vector<Case> stopped = {
      {"get_databases", Json::object()},
      {"get_database_stats", {{"database", "q'uote"}}},
      {"get_database_tables", {{"database", "q'uote"}}},
      {"get_table_columns", {{"database", "q'uote"}, {"table", "it's"}}},
  };
  for (const auto& c : stopped) {
    SCOPED_TRACE(c.command);
    const auto error = error_of(c.command, c.args);
    EXPECT_TRUE(error.starts_with("Query failed: ")) << error;
    EXPECT_NE(error.find("Can't connect"), std::string::npos) << error;
    // The client's message is passed on to the caller, so the root password must not appear in it.
    EXPECT_EQ(error.find(server.root_password()), std::string::npos) << error;
  }
  EXPECT_EQ(ok("get_database_connection_info")["is_connected"], false);
  // Runs that failed must remove their option files too, not just those that got an answer.
  EXPECT_TRUE(entries_of(tmp.path()).empty());
}

}  // namespace
}  // namespace qbh::database
