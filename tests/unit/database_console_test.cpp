// The SQL console: what goes to the client, how its result sets become the reply, and the whole
// command against a real MariaDB server (rows of any statement that returns them, the server's own
// affected-row count, several statements, failures part-way).
#include "database/sql_console.hpp"

#include "commands/database/console_commands.hpp"
#include "database/client_input.hpp"
#include "database/client_runner.hpp"

#include "support/mariadb_server.hpp"
#include "support/test_app.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qbh::database {
namespace {

using testing::MariaDbTestServer;
using testing::TestApp;

using Fields = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Turns name and value pairs into the form the XML reader delivers. The set's statement is left at
// its default, so such a set does not pass for the count statement's.
XmlResultSet result_set(const std::vector<Fields>& rows) {
  XmlResultSet set;
  for (const auto& row : rows) {
    XmlRow fields;
    for (const auto& [name, value] : row) fields.push_back({name, value});
    set.rows.push_back(std::move(fields));
  }
  return set;
}

// Two uppercase digits per byte after the prefix: "ab" gives 0x6162, and an empty text gives 0x
// alone.
std::string hex_of(std::string_view bytes) {
  std::string text = "0x";
  for (unsigned char c : bytes) text += fmt::format("{:02X}", c);
  return text;
}

// The count statement's set as the client prints it with the exact-value options: the count as a
// number, the character set name in hexadecimal while results stay unconverted.
XmlResultSet marker_set(const std::string& marker, const std::string& count, std::optional<std::string> charset = "binary",
                        bool charset_as_hex = true) {
  // An absent character set stays null whatever the flag says. With the flag on, "binary" becomes
  // 0x62696E617279; with it off the name is passed as plain text, as a session with converted
  // results would show it.
  auto set = result_set({{{marker, count}, {marker + "_charset", charset && charset_as_hex ? hex_of(*charset) : charset}}});
  // The statement text has to match the count statement exactly, since console_result() tells the
  // marker by it and not by column names alone.
  set.statement = "SELECT ROW_COUNT() AS " + marker + ", @@character_set_results AS " + marker + "_charset";
  return set;
}

// console_input() must find out which delimiter is in force at the end of the query. When that is
// certain it appends a terminator and the count statement; when it is not, the query goes out
// alone and the count is given up.
TEST(DatabaseConsoleInput, QueryUnchangedThenTheCountStatement) {
  struct Case {
    const char* name;
    std::string query;
    std::optional<std::string> suffix;  // what follows the unchanged query; none: nothing does
  };
  const std::string count = "SELECT ROW_COUNT() AS m, @@character_set_results AS m_charset;\n";
  // The added part begins with a line break so that a trailing line comment cannot swallow the
  // terminator, which stands on its own line. After a switched delimiter, "DELIMITER ;" follows,
  // because the count statement ends in a semicolon. With "DELIMITER //" the tail is therefore
  // "//", then "DELIMITER ;", then the count.
  const std::vector<Case> cases = {
      {"plain", "SELECT 1", "\n;\n" + count},
      {"trailing comment", "SELECT 1 -- note", "\n;\n" + count},
      {"already terminated", "UPDATE t SET a = 1;", "\n;\n" + count},
      {"switched delimiter", "DELIMITER //\nCREATE PROCEDURE p() SELECT 1 //", "\n//\nDELIMITER ;\n" + count},
      {"switched and set back", "delimiter $$\nSELECT 1 $$\n  DELIMITER ;\nSELECT 2", "\n;\n" + count},
      {"any letter case and blanks", "  DeLiMiTeR\t@@  x\nSELECT 1 @@", "\n@@\nDELIMITER ;\n" + count},
      {"CR LF lines keep the CR in the delimiter", "DELIMITER //\r\nSELECT 1 //\r\n", "\n//\r\nDELIMITER ;\n" + count},
      {"the command's word inside a statement", "SELECT delimiter FROM t", "\n;\n" + count},
      // The case that made a successful query look failed: no command inside a string.
      {"a line inside a string", "SELECT 'x\ndelimiter //\ny' AS a;", "\n;\n" + count},
      {"a line inside a comment", "/* note\nDELIMITER //\n*/ SELECT 1", "\n;\n" + count},
      {"after a line comment", "SELECT 1; -- DELIMITER //\nSELECT 2", "\n;\n" + count},
      {"conditional comments are statement text", "/*!40101 SET @a = 1 */;\nSELECT 2", "\n;\n" + count},
      {"empty query", "", "\n;\n" + count},
      {"ends inside a string", "SELECT 'open", std::nullopt},
      {"ends inside a comment", "SELECT 1 /* open", std::nullopt},
      {"a backslash anywhere", "SELECT 'it\\'s'", std::nullopt},
      {"a longer command word", "DELIMITERS //\nSELECT 1 //", std::nullopt},
      {"a command without argument", "DELIMITER \nSELECT 1", std::nullopt},
      {"a quoted argument", "DELIMITER '//'\nSELECT 1 //", std::nullopt},
      {"the command as a statement", "SELECT 1; DELIMITER //\nSELECT 2 //", std::nullopt},
      {"an optimizer hint", "SELECT /*+ hint */ 1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing suffix is compared as nothing added, so the query itself must come back byte for
    // byte in both kinds of case.
    EXPECT_EQ(console_input(c.query, "m"), c.query + c.suffix.value_or(""));
  }
}

// The marker is put into the count statement as an unquoted alias, so it may hold only characters
// that need no quoting. It must also differ from call to call, which the set checks: insert()
// reports false for a repeat.
TEST(DatabaseConsoleInput, MarkersAreFreshIdentifiers) {
  std::set<std::string> seen;
  for (int index = 0; index < 20; ++index) {
    const auto marker = console_marker();
    EXPECT_TRUE(marker.starts_with("qbh_row_count_")) << marker;
    EXPECT_EQ(marker.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos) << marker;
    EXPECT_TRUE(seen.insert(marker).second) << marker;
  }
}

// Covers the choice between rows and a count. The marker set is taken off the end and its count is
// used only when it reads as a non-negative number; the -1 that ROW_COUNT() gives after a SELECT
// becomes no count.
TEST(DatabaseConsoleResult, RowsOrCountFromTheResultSets) {
  struct Case {
    const char* name;
    std::vector<XmlResultSet> sets;
    std::vector<std::string> columns;
    std::vector<std::vector<std::optional<std::string>>> rows;
    std::optional<std::uint64_t> affected;
  };
  const std::string m = "qbh_row_count_1";
  // Carries the marker's column names with a different statement text, so it has to be shown as
  // the user's own data.
  auto user_set_named_like_marker = marker_set(m, "9");
  user_set_named_like_marker.statement = "SELECT 9 AS qbh_row_count_1, 'binary' AS qbh_row_count_1_charset";
  // In the last case the marker set is not at the end, so it is treated as ordinary rows. It gives
  // the two columns and the row 5, binary; the next set then adds its name b as a row and its
  // value 2 as another, both filled up with NULL.
  const std::vector<Case> cases = {
      {"count of a change", {marker_set(m, "3")}, {}, {}, 3},
      {"nothing changed", {marker_set(m, "0")}, {}, {}, 0},
      {"select matching nothing", {result_set({}), marker_set(m, "-1")}, {}, {}, std::nullopt},
      {"marker did not come back", {}, {}, {}, std::nullopt},
      {"unreadable count", {marker_set(m, "x")}, {}, {}, std::nullopt},
      {"rows win over the count",
       {result_set({{{"a", "0x31"}}, {{"a", std::nullopt}}}), marker_set(m, "-1")},
       {"a"},
       {{"1"}, {std::nullopt}},
       std::nullopt},
      {"a set is the marker only when sent as the count statement",
       {user_set_named_like_marker},
       {m, m + "_charset"},
       {{"9", "binary"}},
       std::nullopt},
      {"the marker only counts last", {marker_set(m, "5"), result_set({{{"b", "2"}}})}, {m, m + "_charset"},
       {{"5", "binary"}, {"b", std::nullopt}, {"2", std::nullopt}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = console_result(c.sets, m);
    EXPECT_EQ(result.columns, c.columns);
    EXPECT_EQ(result.rows, c.rows);
    EXPECT_EQ(result.affected_rows, c.affected);
  }
}

// Values come back from hexadecimal, unless the query switched the session to converted results:
// then later strings are plain text that merely may look like hexadecimal.
TEST(DatabaseConsoleResult, HexValuesAreReadBackWhileResultsStayUnconverted) {
  const std::string m = "qbh_row_count_1";
  // One value of each kind: 0x610062 stands for the bytes a, NUL, b; 12 has no prefix and is left
  // as a number; 0x alone is the empty string; and NULL stays NULL.
  const auto values = result_set({{{"v", "0x610062"}, {"n", "12"}, {"e", "0x"}, {"z", std::nullopt}}});
  struct Case {
    const char* name;
    std::optional<XmlResultSet> marker;
    std::vector<std::optional<std::string>> row;
  };
  // The character set reported by the marker decides for the whole reply. Binary, or no marker at
  // all, means strings are decoded. Any other name, and NULL too, leaves them as they came, so
  // 0x610062 stays eight characters.
  const std::vector<Case> cases = {
      {"unconverted to the end", marker_set(m, "-1"), {std::string("a\0b", 3), "12", "", std::nullopt}},
      {"no marker: as the session started", std::nullopt, {std::string("a\0b", 3), "12", "", std::nullopt}},
      {"switched by SET NAMES", marker_set(m, "-1", "utf8mb4", false), {"0x610062", "12", "0x", std::nullopt}},
      {"switched to NULL", marker_set(m, "-1", std::nullopt), {"0x610062", "12", "0x", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<XmlResultSet> sets = {values};
    // The marker must follow the values, because it is recognised only as the last set.
    if (c.marker) sets.push_back(*c.marker);
    const auto result = console_result(sets, m);
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows.front(), c.row);
  }
}

// The first set that has rows fixes the names and the width. A later set first contributes its own
// column names as a row, then its values, each cut or filled with NULL to that width.
TEST(DatabaseConsoleResult, LaterResultSetsJoinByPositionUnderTheirNames) {
  // With the width set to two by a and b, the set x=3 adds the rows x, NULL and 3, NULL. The set
  // p, q, r adds p, q and 4, 5, and loses r with its 6.
  const auto result = tabular_result({
      result_set({}),  // no rows: no names, skipped
      result_set({{{"a", "1"}, {"b", "2"}}}),
      result_set({{{"x", "3"}}}),                             // fewer columns: the rest NULL
      result_set({{{"p", "4"}, {"q", "5"}, {"r", "6"}}}),  // more: dropped
  });
  EXPECT_EQ(result.columns, (std::vector<std::string>{"a", "b"}));
  const std::vector<std::vector<std::optional<std::string>>> expected = {
      {"1", "2"}, {"x", std::nullopt}, {"3", std::nullopt}, {"p", "q"}, {"4", "5"}};
  EXPECT_EQ(result.rows, expected);
}

// A JSON object holds one value per key, so of two columns named id the later one is kept: 2 in
// the first row. The columns list still shows both names.
TEST(DatabaseConsoleResult, JsonKeysInByteOrderAndLaterSameNameWins) {
  SqlQueryResult result;
  result.columns = {"id", "\xC3\xA9", "B", "id", "a", "_"};
  // The short row gives its 3 to the first id column only. The second id column has no value there
  // and still wins, so id comes out as null. The text "NULL" in the first row stays a string,
  // apart from the real null under B.
  result.rows = {{"1", "e", std::nullopt, "2", "NULL", "u"}, {"3"}};  // the second row is short
  result.execution_time = 0.25;
  const Json json = result.to_json();
  // Comparing the dumped text pins the key order as well: B, _, a, id and then the two-byte name,
  // by byte value.
  EXPECT_EQ(json.dump(),
            "{\"columns\":[\"id\",\"\xC3\xA9\",\"B\",\"id\",\"a\",\"_\"],"
            "\"rows\":[{\"B\":null,\"_\":\"u\",\"a\":\"NULL\",\"id\":\"2\",\"\xC3\xA9\":\"e\"},"
            "{\"B\":null,\"_\":null,\"a\":null,\"id\":null,\"\xC3\xA9\":null}],"
            "\"affected_rows\":null,\"execution_time\":0.25,\"binary_columns\":[]}");
  // The largest unsigned 64-bit number would be altered by a detour through a signed integer or a
  // double.
  result.affected_rows = 18446744073709551615ULL;
  EXPECT_EQ(result.to_json()["affected_rows"].get<std::uint64_t>(), 18446744073709551615ULL);
}

// Bytes that are no text are never changed on the way: their whole column goes out in hexadecimal and
// is named in binary_columns.
TEST(DatabaseConsoleResult, ValuesThatAreNoTextGoOutAsMarkedHex) {
  SqlQueryResult result;
  // The name id appears twice, and only its later column holds a byte that is invalid as UTF-8.
  // The blob column is valid UTF-8 but contains a NUL, which also counts as no text.
  result.columns = {"id", "blob", "note", "id"};
  result.rows = {{"1", std::string("a\0b", 3), "\xD8\xB3\xF0\x9F\x98\x80", "x"},
                 {"2", "plain", std::nullopt, std::string("\xFF", 1)},
                 {"3", std::nullopt, "", "y"}};
  const Json json = result.to_json();
  // One such value switches its column, so "plain" becomes 0x706C61696E and x becomes 0x78, while
  // NULL stays null. The note column keeps its Arabic, its emoji and its empty string as text.
  EXPECT_EQ(json["rows"], Json::parse(R"([{"blob":"0x610062","id":"0x78","note":"\u0633\ud83d\ude00"},
                                          {"blob":"0x706C61696E","id":"0xFF","note":null},
                                          {"blob":null,"id":"0x79","note":""}])"));
  // A repeated name is listed once, in the place where it first appears among the columns.
  EXPECT_EQ(json["binary_columns"], Json::parse(R"(["id","blob"])"));
}

// One real server for the suite.
class DatabaseConsole : public ::testing::Test {
 protected:
  // The server works inside the app's data folder, so the app is created first and released last.
  // Tests share this one server, and what a test writes stays there for those that run after it.
  static void SetUpTestSuite() {
    app_ = std::make_unique<TestApp>();
    server_ = std::make_unique<MariaDbTestServer>(app_->xdg().app_data_dir());
    // Changes go to tables chosen so that tests do not disturb each other's expectations;
    // shop.log, for one, is written by a single test.
    server_->sql("CREATE DATABASE shop CHARACTER SET utf8mb4; CREATE TABLE shop.three (id INT PRIMARY KEY, n INT);"
                 "INSERT INTO shop.three VALUES (1, 0), (2, 0), (3, 0);"
                 "CREATE TABLE shop.pairs (x INT); CREATE TABLE shop.log (x INT);"
                 "CREATE TABLE shop.notes (id INT PRIMARY KEY, v TEXT); INSERT INTO shop.notes VALUES (1, '');"
                 "CREATE TABLE shop.bin (id INT PRIMARY KEY, b BLOB, t TEXT);");
  }
  static void TearDownTestSuite() {
    server_.reset();
    app_.reset();
  }

  // Runs the command the way a caller would find it: registered in a table, looked up by name,
  // then its body called directly with the arguments. The body therefore runs in the test's own
  // thread and its result can be checked at once.
  static app::CommandResult run(const Json& args) {
    app::CommandTable table;
    register_console_commands(table);
    const auto* command = table.find("execute_sql_query");
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and an error is returned instead of following a null pointer.
    if (command == nullptr) {
      ADD_FAILURE() << "execute_sql_query not registered";
      return make_error("not registered");
    }
    EXPECT_EQ(command->mode, app::Mode::task);
    return command->body(app_->handle(), app::Payload{args});
  }
  static MariaDbTestServer& server() { return *server_; }

 private:
  static inline std::unique_ptr<TestApp> app_;
  static inline std::unique_ptr<MariaDbTestServer> server_;
};

// Nothing here depends on the first word of the query: rows are shown wherever the client returned
// some, and otherwise the count comes from ROW_COUNT().
TEST_F(DatabaseConsole, RowsOfAnyStatementThatReturnsThemAndTheServersCount) {
  struct Case {
    const char* query;
    Json columns;            // null: not checked (long server-made lists)
    std::size_t rows;
    Json first_row;          // null: not checked
    Json affected;
  };
  // MariaDB counts rows that really changed. Setting n to n + 1 changes the three rows and gives
  // 3, while an UPDATE that matches none gives 0. A SELECT without matches gives null, not 0,
  // because ROW_COUNT() is -1 after a result set. The procedure is called after the delimiter is
  // set back, and the count is that of the UPDATE inside it.
  const std::vector<Case> cases = {
      {"   select 1 as a", {"a"}, 1, {{"a", "1"}}, nullptr},
      {"\n\tshow databases like 'shop'", {"Database (shop)"}, 1, {{"Database (shop)", "shop"}}, nullptr},
      {"  describe shop.three", {"Field", "Type", "Null", "Key", "Default", "Extra"}, 2, nullptr, nullptr},
      {"DESC shop.three", {"Field", "Type", "Null", "Key", "Default", "Extra"}, 2, nullptr, nullptr},
      {"WITH x AS (SELECT 7 AS v) SELECT v FROM x", {"v"}, 1, {{"v", "7"}}, nullptr},
      {"EXPLAIN SELECT * FROM shop.three", nullptr, 1, nullptr, nullptr},
      {"(SELECT 4 AS p)", {"p"}, 1, {{"p", "4"}}, nullptr},
      {"select 5 as five -- ends in a comment", {"five"}, 1, {{"five", "5"}}, nullptr},
      {"select 6 as six;;", {"six"}, 1, {{"six", "6"}}, nullptr},
      {"SELECT 1 AS id, 2 AS id", {"id", "id"}, 1, {{"id", "2"}}, nullptr},
      {"SELECT NULL AS n, 'NULL' AS t", {"n", "t"}, 1, {{"n", nullptr}, {"t", "NULL"}}, nullptr},
      {"UPDATE shop.three SET n = n + 1", Json::array(), 0, nullptr, 3},
      {"INSERT INTO shop.pairs VALUES (1), (2)", Json::array(), 0, nullptr, 2},
      {"CREATE TABLE shop.made (x INT)", Json::array(), 0, nullptr, 0},
      {"UPDATE shop.three SET n = 5 WHERE id = 99", Json::array(), 0, nullptr, 0},
      {"SELECT * FROM shop.three WHERE 0", Json::array(), 0, nullptr, nullptr},
      {"", Json::array(), 0, nullptr, 0},
      {"DELIMITER //\nCREATE PROCEDURE shop.twice() BEGIN UPDATE shop.three SET n = n + 1; END //\nDELIMITER ;\n"
       "CALL shop.twice()",
       Json::array(), 0, nullptr, 3},
      {"DELIMITER //\nSELECT 8 AS eight //", {"eight"}, 1, {{"eight", "8"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto result = run({{"query", c.query}});
    ASSERT_TRUE(result.ok()) << result.error();
    if (!c.columns.is_null()) {
      EXPECT_EQ((*result)["columns"], c.columns);
    }
    ASSERT_EQ((*result)["rows"].size(), c.rows) << result->dump();
    // The dumped text is compared, so "1" and 1 would differ; values arrive as strings.
    if (!c.first_row.is_null()) {
      EXPECT_EQ((*result)["rows"][0].dump(), c.first_row.dump());
    }
    EXPECT_EQ((*result)["affected_rows"], c.affected) << result->dump();
    // The time differs from run to run, so only its type can be checked.
    EXPECT_TRUE((*result)["execution_time"].is_number_float());
  }
}

// The second SELECT has its own column name, so it appears as a row holding c, followed by a row
// holding 2, both with null under b.
TEST_F(DatabaseConsole, TwoSelectsShowAsOneTable) {
  auto result = run({{"query", "SELECT 1 AS a, 'x' AS b; SELECT 2 AS c"}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->dump(),
            Json({{"columns", {"a", "b"}},
                  {"rows", Json::array({{{"a", "1"}, {"b", "x"}}, {{"a", "c"}, {"b", nullptr}}, {{"a", "2"}, {"b", nullptr}}})},
                  {"affected_rows", nullptr},
                  {"execution_time", (*result)["execution_time"]},
                  {"binary_columns", Json::array()}})
                .dump());
}

// The client stops at the first error, and nothing undoes what ran before it. The table ends with
// 10 alone: the first INSERT stays and the one writing 11 is never reached.
TEST_F(DatabaseConsole, AFailingLaterStatementFailsAfterTheEarlierOnesRan) {
  auto result = run({{"query", "INSERT INTO shop.log VALUES (10); SELECT * FROM shop.nope; INSERT INTO shop.log VALUES (11)"}});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Query failed: ")) << result.error();
  EXPECT_NE(result.error().find("shop.nope"), std::string::npos) << result.error();
  EXPECT_EQ(server().sql("SELECT x FROM shop.log;"), "10\n");
}

TEST_F(DatabaseConsole, DefaultDatabaseAndItsGuard) {
  struct Case {
    const char* name;
    Json database;  // null: none given
    std::optional<std::string> selected;
    std::optional<std::string> error_start;
  };
  // Were --version taken as an option, the client would print its version and end successfully.
  // The "Unknown database" error proves that it was used as a name.
  const std::vector<Case> cases = {
      {"none", nullptr, std::nullopt, std::nullopt},
      {"a user database", "shop", "shop", std::nullopt},
      {"a system schema", "mysql", std::nullopt, "Access to database 'mysql' is not allowed"},
      // Given as an option value, a name that looks like an option stays a name.
      {"a name like an option", "--version", std::nullopt, "Query failed: "},
      {"a missing database", "nowhere", std::nullopt, "Query failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = {{"query", "SELECT DATABASE() AS d"}};
    // Without a database the key is left out altogether; the explicit null is covered by the next
    // test.
    if (!c.database.is_null()) args["database"] = c.database;
    auto result = run(args);
    if (c.error_start) {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error().starts_with(*c.error_start)) << result.error();
      // The guard's message is compared whole. It carries no "Query failed: " prefix, unlike the
      // errors that come back from the server.
      if (c.database == "mysql") {
        EXPECT_EQ(result.error(), *c.error_start);
      } else {
        EXPECT_NE(result.error().find("Unknown database"), std::string::npos) << result.error();
      }
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["rows"][0]["d"], c.selected ? Json(*c.selected) : Json(nullptr));
  }
}

// The guard looks at the database argument only, so a schema named inside the query text is left
// to the server's own permissions. An explicit null counts as no database.
TEST_F(DatabaseConsole, WithoutADatabaseTheQueryNamesSchemasItself) {
  auto result = run({{"query", "SELECT COUNT(*) AS users FROM mysql.user WHERE user = 'root'"}, {"database", nullptr}});
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ((*result)["rows"].size(), 1U);
  // The count arrives as a string, so it is compared with "0" and not with a number.
  EXPECT_NE((*result)["rows"][0]["users"], "0");
}

// What the console adds after the user's text is never read as part of it: a query the server runs
// successfully is never reported as failed, and the count is the server's or unknown (never wrong).
TEST_F(DatabaseConsole, NothingAddedIsReadAsPartOfTheQuery) {
  struct Case {
    const char* name;
    std::string query;
    Json first_row;  // null: no rows
    Json affected;
  };
  // The values written to n run from 40 to 45 without a repeat, so each UPDATE really changes
  // three rows and a count of 3 can be trusted to be its own. With two statements, as for 41 and
  // 42, the count is that of the last one. Where the count is null the change still takes place.
  const std::vector<Case> cases = {
      {"a line starting with delimiter inside a string", "SELECT 'x\ndelimiter //\ny' AS a",
       {{"a", "x\ndelimiter //\ny"}}, nullptr},
      {"the same in a change", "UPDATE shop.notes SET v = 'line\nDELIMITER $$\nnext' WHERE id = 1", nullptr, 1},
      {"inside a comment", "/* note\nDELIMITER //\n*/ UPDATE shop.three SET n = 40", nullptr, 3},
      {"after a line comment", "UPDATE shop.three SET n = 41; -- DELIMITER //\nUPDATE shop.three SET n = 42", nullptr, 3},
      {"a delimiter ending in CR", "DELIMITER //\r\nUPDATE shop.three SET n = 43 //\r\n", nullptr, 3},
      {"a backslash: the count is not certain", "UPDATE shop.notes SET v = 'it\\'s' WHERE id = 1", nullptr, nullptr},
      {"a longer command word", "DELIMITERS //\nUPDATE shop.three SET n = 44 //", nullptr, nullptr},
      {"ending inside a comment", "UPDATE shop.three SET n = 45 /* unfinished", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run({{"query", c.query}});
    ASSERT_TRUE(result.ok()) << result.error();
    if (c.first_row.is_null()) {
      EXPECT_TRUE((*result)["rows"].empty()) << result->dump();
    } else {
      ASSERT_FALSE((*result)["rows"].empty()) << result->dump();
      EXPECT_EQ((*result)["rows"][0], c.first_row);
    }
    EXPECT_EQ((*result)["affected_rows"], c.affected) << result->dump();
  }
  // 69742773 is it's in hexadecimal, so the UPDATE with the backslash ran as written although its
  // count was unknown.
  EXPECT_EQ(server().sql("SELECT HEX(v) FROM shop.notes WHERE id = 1;"), "69742773\n");
  // One line means the three rows agree, and 45 is the value from the query that ends in an open
  // comment, so that one ran too.
  EXPECT_EQ(server().sql("SELECT DISTINCT n FROM shop.three;"), "45\n");
}

// The split the console relies on, against the client itself: wherever the delimiter at the end is
// taken as certain, the count statement comes back as a statement of its own.
TEST_F(DatabaseConsole, TheCertainDelimiterIsTheClientsOwn) {
  // Each text has a delimiter, quote or comment sign where a careless split would go wrong. In
  // "SELECT 1--1" the dashes are no comment, as no blank follows them. The byte order mark is
  // written as a separate literal because the D and E of DELIMITER are hexadecimal digits and
  // would be read as part of the escape.
  const std::vector<std::string> texts = {
      "SELECT ';' AS a, \"; -- \" AS b, `;` FROM (SELECT 1 AS `;`) AS t",
      "SELECT 'it''s; ok' AS a",
      "SELECT 1 AS a # comment ; with 'quote\n, 2 AS b",
      "SELECT 1 AS a -- comment ; 'quote\n",
      "--no space at the start\nSELECT 3 AS c",
      "SELECT 1--1 AS d",
      "SELECT /*! 'a;b' */ AS e",
      "SELECT /* ; ' */ 4 AS f;",
      "SELECT 5 AS g;;;",
      "DELIMITER $$\nSELECT 6 AS h $$ SELECT 7 AS i $$",
      "DELIMITER #\nSELECT 8 AS j #",
      "delimiter ;;\nSELECT 9 AS k;;\ndelimiter ;\nSELECT 10 AS l",
      "DELIMITER // trailing words\nSELECT 11 AS m //",
      "\xEF\xBB\xBF" "DELIMITER //\nSELECT 12 AS n //",
      "\n\n   \nSELECT 13 AS o\n\n",
      "SELECT 14 AS p;\nDELIMITER //\n",
      "SELECT 'a\nDELIMITER //\n' AS q; SELECT 15 AS r",
      "",
  };
  const std::string marker = console_marker();
  const auto login = testing::tcp_login(server().paths(), "root", server().root_password(), server().port());
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto delimiter = final_delimiter(text);
    // The texts were picked so that the answer is certain; without one, console_input() would add
    // nothing and there would be no count statement to look for.
    ASSERT_TRUE(delimiter.has_value());
    // The client is run directly because the command's reply no longer shows which statement each
    // result set belongs to. Only --xml is passed, which is enough to have the statement texts
    // reported.
    auto ran = run_client_program(server().paths().client_program(), login,
                                  {.arguments = {"--xml"}, .statements = console_input(text, marker)});
    ASSERT_TRUE(ran.ok()) << ran.error();
    ASSERT_TRUE(ran->status.success()) << ran->stderr_text;
    auto sets = read_xml_result_sets(ran->stdout_text);
    ASSERT_TRUE(sets.ok()) << sets.error();
    ASSERT_FALSE(sets->empty());
    // If the client split the text differently, the count statement would be swallowed by a string
    // or comment or joined to the statement before it, and the last set would carry another text.
    EXPECT_EQ(sets->back().statement,
              "SELECT ROW_COUNT() AS " + marker + ", @@character_set_results AS " + marker + "_charset");
  }
}

// Values that are no text come back exactly, in marked hexadecimal; Arabic and emoji stay text.
TEST_F(DatabaseConsole, BinaryValuesReadBackExactlyAndMarked) {
  // In the first row b is invalid as UTF-8 because of FF, and t contains a NUL. The second row is
  // readable text in both columns, which shows what happens to good values beside such ones.
  server().sql("INSERT INTO shop.bin VALUES (1, UNHEX('00FF41'), CONCAT('a', CHAR(0 USING utf8mb4), 'b')),"
               " (2, 'plain', '\xD8\xAE\xD8\xA7\xD8\xAF\xD9\x85 \xF0\x9F\x98\x80');");
  auto result = run({{"query", "SELECT id, b, t FROM shop.bin ORDER BY id"}});
  ASSERT_TRUE(result.ok()) << result.error();
  // Both columns switch to hexadecimal for both rows, so plain turns into 0x706C61696E. The id
  // column has only text and stays as it is.
  EXPECT_EQ((*result)["rows"], Json::parse(R"([{"b":"0x00FF41","id":"1","t":"0x610062"},
                                               {"b":"0x706C61696E","id":"2","t":"0xD8AED8A7D8AFD98520F09F9880"}])"));
  EXPECT_EQ((*result)["binary_columns"], Json::parse(R"(["b","t"])"));
  // The choice depends on the values returned and not on the column's type. Without the first row
  // the same t value comes back as readable text, and no column is marked.
  result = run({{"query", "SELECT t FROM shop.bin WHERE id = 2"}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["rows"][0]["t"], "\xD8\xAE\xD8\xA7\xD8\xAF\xD9\x85 \xF0\x9F\x98\x80");
  EXPECT_EQ((*result)["binary_columns"], Json::array());
}

}  // namespace
}  // namespace qbh::database
