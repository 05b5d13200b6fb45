// Row paging and row editing: the literal rules and statement texts, then the commands against a real
// MariaDB server (round trip of awkward values, keys of both kinds, the guard, paging edges, failures).
#include "database/row_editing.hpp"

#include "commands/database/row_commands.hpp"
#include "database/mysql_client.hpp"
#include "mariadb/mariadb_config.hpp"
#include "support/free_port.hpp"
#include "support/mariadb_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qbh::database {
namespace {

using testing::MariaDbTestServer;
using testing::TestApp;

// One JSON value is rendered twice, as a column value and as a key. The two forms differ only for
// null and the booleans: as a value true becomes 1 and null becomes SQL NULL, while as a key they
// become the quoted texts 'true' and 'null'.
TEST(DatabaseRowLiterals, ValuesAndKeysFollowTheirRules) {
  struct Case {
    const char* name;
    Json value;
    std::string as_value;
    std::string as_key;
  };
  // In the object case the value holds one backslash. Writing it as JSON makes two, and quoting
  // that text for SQL doubles them again, so four reach the statement. The big unsigned case is
  // 2^64 - 1, which a signed 64-bit integer can't hold.
  const std::vector<Case> cases = {
      {"null", nullptr, "NULL", "'null'"},
      {"true", true, "1", "'true'"},
      {"false", false, "0", "'false'"},
      {"integer", 42, "42", "42"},
      {"negative", -7, "-7", "-7"},
      {"big unsigned", 18446744073709551615ULL, "18446744073709551615", "18446744073709551615"},
      {"float", 1.5, "1.5", "1.5"},
      {"text", "it's \\ here", "'it''s \\\\ here'", "'it''s \\\\ here'"},
      {"text NULL stays text", "NULL", "'NULL'", "'NULL'"},
      {"empty text", "", "''", "''"},
      {"array", Json::array({1, "a'b", nullptr}), "'[1,\"a''b\",null]'", "'[1,\"a''b\",null]'"},
      {"object", Json{{"k", "v\\"}}, "'{\"k\":\"v\\\\\\\\\"}'", "'{\"k\":\"v\\\\\\\\\"}'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sql_value_literal(c.value), c.as_value);
    EXPECT_EQ(key_value_literal(c.value), c.as_key);
  }
}

TEST(DatabaseRowStatements, TextsOfEachStatement) {
  // The columns are given with b first, yet each expected text below has a first: the statement
  // follows sorted names, not the order given.
  const RowData data = {{"b", 2}, {"a", "x"}};
  EXPECT_EQ(paging_statement("shop", "items", 100, 0), "SELECT * FROM `shop`.`items` LIMIT 100 OFFSET 0");
  // The limit is the largest unsigned 32-bit number and must not come out negative. A backtick
  // inside a name is doubled, so sh`op stays one quoted name instead of ending after sh.
  EXPECT_EQ(paging_statement("sh`op", "it`ems", 4294967295U, 7),
            "SELECT * FROM `sh``op`.`it``ems` LIMIT 4294967295 OFFSET 7");
  EXPECT_EQ(insert_statement("shop", "items", data), "INSERT INTO `shop`.`items` (`a`, `b`) VALUES ('x', 2)");
  // With no columns both lists stay empty but keep their parentheses. The server takes this as a
  // row made of defaults, which the empty-data insert test below reads back.
  EXPECT_EQ(insert_statement("shop", "items", {}), "INSERT INTO `shop`.`items` () VALUES ()");
  EXPECT_EQ(update_statement("shop", "items", data, "i`d", "k'1"),
            "UPDATE `shop`.`items` SET `a` = 'x', `b` = 2 WHERE `i``d` = 'k''1'");
  // Empty data leaves nothing between SET and WHERE, hence the two spaces. The text is built all
  // the same and the server rejects it as a syntax error, which the refusals test below counts on.
  EXPECT_EQ(update_statement("shop", "items", {}, "id", 3), "UPDATE `shop`.`items` SET  WHERE `id` = 3");
  // At this level a boolean key is still turned into text. It is the commands that turn such a key
  // down, as tested further below.
  EXPECT_EQ(delete_statement("shop", "items", "id", true), "DELETE FROM `shop`.`items` WHERE `id` = 'true'");
}

TEST(DatabaseRowStatements, ColumnsInByteOrderWhateverTheOrderSent) {
  // "B" (0x42) < "_" (0x5F) < "a" (0x61) < "z" < "é" (0xC3 0xA9): byte order, not locale order.
  const auto data = json_decode::decode<RowData>(Json::parse(R"({"é":1,"z":2,"a":3,"_":4,"B":5})"));
  ASSERT_TRUE(data.ok()) << data.error();
  // Each value must move with its column: B was sent last with 5 and now leads both lists, while é
  // was sent first with 1 and ends both. Sorting the names alone would put values under the wrong
  // columns.
  EXPECT_EQ(insert_statement("d", "t", *data),
            "INSERT INTO `d`.`t` (`B`, `_`, `a`, `z`, `\xC3\xA9`) VALUES (5, 4, 3, 2, 1)");
}

// Runs a command through its own table entry, so argument decoding is part of what is tested.
app::CommandResult invoke(const app::AppHandle& handle, const std::string& name, const Json& args) {
  app::CommandTable table;
  register_row_commands(table);
  const auto* command = table.find(name);
  // Recording the failure and returning an error keeps a misspelt or unregistered name from
  // dereferencing a null pointer below.
  if (command == nullptr) {
    ADD_FAILURE() << name << " not registered";
    return make_error("not registered");
  }
  EXPECT_EQ(command->mode, app::Mode::task);
  // The body is called directly and its result returned at once. The task mode is only compared
  // above; nothing here schedules the command by it.
  return command->body(handle, app::Payload{args});
}

// Without any server or configuration: the guard answers first, so nothing else is tried.
TEST(DatabaseRowGuard, SystemSchemasAreRefusedBeforeAnythingRuns) {
  TestApp app;
  const Json key = 1;
  for (const char* schema : {"mysql", "information_schema", "performance_schema", "sys"}) {
    SCOPED_TRACE(schema);
    const std::string refused = fmt::format("Access to database '{}' is not allowed", schema);
    const std::vector<std::pair<std::string, Json>> calls = {
        {"get_table_data", {{"database", schema}, {"table", "user"}}},
        {"insert_table_row", {{"database", schema}, {"table", "user"}, {"data", Json::object()}}},
        {"update_table_row",
         {{"database", schema}, {"table", "user"}, {"primaryKeyColumn", "id"}, {"primaryKeyValue", key},
          {"data", {{"a", 1}}}}},
        {"delete_table_row", {{"database", schema}, {"table", "user"}, {"primaryKeyColumn", "id"}, {"primaryKeyValue", key}}},
    };
    for (const auto& [name, args] : calls) {
      SCOPED_TRACE(name);
      auto result = invoke(app.handle(), name, args);
      ASSERT_FALSE(result.ok());
      // The whole message is compared, so a refusal by the guard carries no "Query failed: " or
      // similar prefix, unlike the failures of the tests below.
      EXPECT_EQ(result.error(), refused);
    }
  }
  // The guard compares exactly: other letter case is a user database, which here has no configuration.
  auto result = invoke(app.handle(), "get_table_data", {{"database", "MySQL"}, {"table", "t"}});
  ASSERT_FALSE(result.ok());
  // This app has no configuration, so a call that gets past the guard ends with this message. The
  // calls above would have ended with it too if the configuration were looked up before the schema
  // was checked.
  EXPECT_EQ(result.error(), kNoConfiguration);
}

TEST(DatabaseRowArguments, BadArgumentsAreReportedByTheDecoder) {
  TestApp app;
  struct Case {
    const char* command;
    Json args;
    const char* key;
  };
  // Each case has one bad or missing argument, and key is the name the error must give. The app
  // has no configuration either, so these errors show that decoding comes before the configuration
  // is needed.
  const std::vector<Case> cases = {
      {"get_table_data", {{"database", "d"}}, "table"},
      {"get_table_data", {{"database", "d"}, {"table", "t"}, {"limit", -1}}, "limit"},
      {"get_table_data", {{"database", "d"}, {"table", "t"}, {"offset", 1.5}}, "offset"},
      {"insert_table_row", {{"database", "d"}, {"table", "t"}, {"data", Json::array()}}, "data"},
      {"update_table_row", {{"database", "d"}, {"table", "t"}, {"primaryKeyColumn", "id"}, {"data", Json::object()}},
       "primaryKeyValue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto result = invoke(app.handle(), c.command, c.args);
    ASSERT_FALSE(result.ok());
    // Only the start is fixed, for example "invalid args `limit` for command `get_table_data`";
    // what follows it may vary.
    EXPECT_TRUE(result.error().starts_with(fmt::format("invalid args `{}` for command `{}`", c.key, c.command)))
        << result.error();
  }
}

TEST(DatabaseRowFailures, NoServerListeningFailsWithEachCommandsTemplate) {
  TestApp app;
  const auto paths = mariadb::paths_under(app.xdg().app_data_dir());
  testing::lay_out_installation(paths);
  // A configuration has to exist here, otherwise the commands would stop at the
  // missing-configuration error and never get to run the client. No server is started in this
  // test.
  ASSERT_TRUE(mariadb::save_config_file(paths.config_file(), {.port = testing::kernel_chosen_port(), .root_password = "pw"}).ok());
  const Json key = 1;
  const std::vector<std::pair<std::string, Json>> calls = {
      {"Query failed: ", {{"database", "d"}, {"table", "t"}}},
      {"Insert failed: ", {{"database", "d"}, {"table", "t"}, {"data", {{"a", 1}}}}},
      {"Update failed: ", {{"database", "d"}, {"table", "t"}, {"primaryKeyColumn", "id"}, {"primaryKeyValue", key}, {"data", {{"a", 1}}}}},
      {"Delete failed: ", {{"database", "d"}, {"table", "t"}, {"primaryKeyColumn", "id"}, {"primaryKeyValue", key}}},
  };
  // Paired by position with calls above, whose first member is the expected prefix and not the
  // command. Both lists must keep the same order and length.
  const std::vector<std::string> commands = {"get_table_data", "insert_table_row", "update_table_row", "delete_table_row"};
  for (std::size_t index = 0; index < calls.size(); ++index) {
    SCOPED_TRACE(commands[index]);
    auto result = invoke(app.handle(), commands[index], calls[index].second);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with(calls[index].first)) << result.error();
    // These words are the client's own, so the command did run it and passed on its error output
    // behind the prefix.
    EXPECT_NE(result.error().find("Can't connect"), std::string::npos) << result.error();
  }
}

// One real server for the suite; each test works on tables of its own.
class DatabaseRows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_ = std::make_unique<TestApp>();
    // The app comes first because the server is set up inside its data directory, which is also
    // where the commands look for the configuration and the installation.
    server_ = std::make_unique<MariaDbTestServer>(app_->xdg().app_data_dir());
    server_->sql("CREATE DATABASE shop;");
  }
  static void TearDownTestSuite() {
    // Reverse order of the setup: the server works in a directory that belongs to the app, so it
    // has to be gone before the app is.
    server_.reset();
    app_.reset();
  }

  static const app::AppHandle& handle() { return app_->handle(); }
  static MariaDbTestServer& server() { return *server_; }

  static Json page(const std::string& table, const Json& extra = Json::object()) {
    Json args = {{"database", "shop"}, {"table", table}};
    // Entries of extra are laid over the defaults and replace those with the same key, so a test
    // passes only what differs, such as a limit or an offset.
    args.update(extra);
    auto result = invoke(handle(), "get_table_data", args);
    if (!result) {
      // An ASSERT needs a function that returns nothing, so a failure is recorded this way and an
      // empty object handed back.
      ADD_FAILURE() << result.error();
      return Json::object();
    }
    return *result;
  }

  static void expect_ok(const app::CommandResult& result) {
    // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
    ASSERT_TRUE(result.ok()) << result.error();
    // A successful write answers with JSON null. It gives no row count, so tests look at the table
    // itself to see what changed.
    EXPECT_TRUE(result->is_null());
  }

 private:
  static inline std::unique_ptr<TestApp> app_;
  static inline std::unique_ptr<MariaDbTestServer> server_;
};

TEST_F(DatabaseRows, AwkwardValuesRoundTripThroughInsertAndRead) {
  server().sql("CREATE TABLE shop.items (id INT PRIMARY KEY, doc JSON, note TEXT, maybe TEXT, label VARCHAR(20),"
               " flag TINYINT, amount DOUBLE);");
  const Json doc = {{"k", Json::array({1, "two", nullptr})}, {"q", "it's \"x\" \\ y"}};
  // Holds real control characters and also a backslash followed by the letter n. Both must come
  // back as they were: unescaping once too often would turn the second into a line break, and once
  // too little would show the first as two characters.
  const std::string note = "single ' double \" back \\ crlf \r\n tab \t lf \n end \\n not a break";
  // Keys deliberately out of order; the command writes them sorted.
  const Json data = {{"note", note}, {"label", "NULL"}, {"id", 1}, {"maybe", nullptr}, {"doc", doc},
                     {"flag", true}, {"amount", 2.5}};
  expect_ok(invoke(handle(), "insert_table_row", {{"database", "shop"}, {"table", "items"}, {"data", data}}));

  const Json result = page("items");
  // The column list keeps the order of CREATE TABLE. The row objects can't carry that order, since
  // their keys are sorted, so this list is where a reader finds it.
  EXPECT_EQ(result["columns"], Json::parse(R"(["id","doc","note","maybe","label","flag","amount"])"));
  ASSERT_EQ(result["rows"].size(), 1U);
  // Every value as the server's text; NULL and the text "NULL" stay apart; keys in byte order.
  const Json expected_row = {{"amount", "2.5"}, {"doc", doc.dump()}, {"flag", "1"}, {"id", "1"},
                             {"label", "NULL"}, {"maybe", nullptr}, {"note", note}};
  // Comparing the dumped texts checks the key order as well as the values. The JSON column comes
  // back as a string holding JSON text, not as a nested object.
  EXPECT_EQ(result["rows"][0].dump(), expected_row.dump());
  EXPECT_TRUE(result["affected_rows"].is_null());
  EXPECT_TRUE(result["execution_time"].is_number_float());
  EXPECT_GT(result["execution_time"].get<double>(), 0.0);
  // The stored JSON text is exactly the compact text sent, and the server reads it as JSON.
  EXPECT_EQ(server().sql("SELECT JSON_VALUE(doc, '$.q') FROM shop.items;"), "it's \"x\" \\\\ y\n");
}

// A NUL byte or bytes that are no UTF-8 are never changed on the way back (the client's XML output
// shows a NUL as a space): such a column comes back in hexadecimal and is named as binary.
TEST_F(DatabaseRows, BinaryValuesReadBackExactly) {
  server().sql("CREATE TABLE shop.blobs (id INT PRIMARY KEY, b VARBINARY(16), t TEXT CHARACTER SET utf8mb4);");
  // The explicit length 3 is needed: built from the literal alone, the string would end at the NUL
  // and hold just "a". Column b is left out and stays NULL until the UPDATE below.
  expect_ok(invoke(handle(), "insert_table_row",
                   {{"database", "shop"}, {"table", "blobs"}, {"data", {{"id", 1}, {"t", std::string("a\0b", 3)}}}}));
  server().sql("UPDATE shop.blobs SET b = UNHEX('00FF0A41') WHERE id = 1;"
               "INSERT INTO shop.blobs VALUES (2, 'ok', 'text');");
  // Checks the stored bytes 61 00 62 apart from the page command, so a fault in writing can't be
  // mistaken for one in reading.
  EXPECT_EQ(server().sql("SELECT HEX(t) FROM shop.blobs WHERE id = 1;"), "610062\n");
  const Json result = page("blobs");
  // Hexadecimal applies to a whole column of the page. Row 2 holds plain text, but row 1 has a NUL
  // in both columns, so 'ok' is shown as 0x6F6B and 'text' as 0x74657874. The id column has no
  // such value and stays text.
  EXPECT_EQ(result["rows"], Json::parse(R"([{"b":"0x00FF0A41","id":"1","t":"0x610062"},
                                            {"b":"0x6F6B","id":"2","t":"0x74657874"}])"));
  EXPECT_EQ(result["binary_columns"], Json::parse(R"(["b","t"])"));
  // A page without such values is plain text.
  const Json second = page("blobs", {{"offset", 1}});
  // The same row 2 as above, now as text, since the offset skips row 1. The form depends on the
  // page and not on the table, so binary_columns has to be read anew for each page.
  EXPECT_EQ(second["rows"], Json::parse(R"([{"b":"ok","id":"2","t":"text"}])"));
  EXPECT_EQ(second["binary_columns"], Json::array());
}

TEST_F(DatabaseRows, ReadsTheRowsOfAnEmptyDataInsertAsDefaults) {
  server().sql("CREATE TABLE shop.defaults (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(5) DEFAULT 'dflt');");
  expect_ok(invoke(handle(), "insert_table_row", {{"database", "shop"}, {"table", "defaults"}, {"data", Json::object()}}));
  const Json result = page("defaults");
  ASSERT_EQ(result["rows"].size(), 1U);
  // The id 1 comes from AUTO_INCREMENT and the text from the column default; the statement itself
  // named no column.
  EXPECT_EQ(result["rows"][0].dump(), R"({"id":"1","v":"dflt"})");
}

TEST_F(DatabaseRows, UpdateAndDeleteByNumberKey) {
  server().sql("CREATE TABLE shop.numbers (id INT PRIMARY KEY, v TEXT);"
               "INSERT INTO shop.numbers VALUES (0, 'zero'), (1, 'one'), (2, 'two');");
  const Json where1 = {{"database", "shop"}, {"table", "numbers"}, {"primaryKeyColumn", "id"}, {"primaryKeyValue", 1}};
  Json update = where1;
  update["data"] = {{"v", "uno 'quoted'"}};
  expect_ok(invoke(handle(), "update_table_row", update));
  // A key read back from the table view is a text; it names the same row of a number column.
  Json by_text = where1;
  // Sent as the quoted literal '2', which the server converts to a number when it compares it with
  // the INT column.
  by_text["primaryKeyValue"] = "2";
  expect_ok(invoke(handle(), "delete_table_row", by_text));
  // No row matched: no failure.
  Json missing = where1;
  missing["primaryKeyValue"] = 99;
  expect_ok(invoke(handle(), "delete_table_row", missing));
  // Row 1 is changed and row 2 gone, while row 0, named by no call, is untouched. The delete for
  // key 99 left no trace.
  EXPECT_EQ(server().sql("SELECT id, v FROM shop.numbers ORDER BY id;"), "0\tzero\n1\tuno 'quoted'\n");
}

TEST_F(DatabaseRows, UpdateAndDeleteByTextKey) {
  // Two layers of escaping: the four backslashes here are two in the SQL text and one in the
  // stored key x\y. The key passed to the delete below is that same text with one backslash.
  server().sql("CREATE TABLE shop.tags (code VARCHAR(20) PRIMARY KEY, n INT);"
               "INSERT INTO shop.tags VALUES ('a''b', 1), ('x\\\\y', 2), ('keep', 3);");
  expect_ok(invoke(handle(), "update_table_row",
                   {{"database", "shop"}, {"table", "tags"}, {"primaryKeyColumn", "code"}, {"primaryKeyValue", "a'b"},
                    {"data", {{"n", nullptr}}}}));
  expect_ok(invoke(handle(), "delete_table_row",
                   {{"database", "shop"}, {"table", "tags"}, {"primaryKeyColumn", "code"}, {"primaryKeyValue", "x\\y"}}));
  // The null sent for n was stored as SQL NULL, not as text. Only the row 'keep' and the updated
  // one remain, so both the quote and the backslash key matched exactly their own row.
  EXPECT_EQ(server().sql("SELECT code, n FROM shop.tags ORDER BY code;"), "a'b\tNULL\nkeep\t3\n");
}

// 'null' or 'true' compares equal to 0 in a number column: such a key would edit rows it does not name.
TEST_F(DatabaseRows, KeysThatAreNeitherNumberNorTextAreRefused) {
  // The single row has id 0, the very row a key converted to 0 would hit, so a key that slipped
  // through would show in the final check.
  server().sql("CREATE TABLE shop.zeros (id INT PRIMARY KEY, v TEXT); INSERT INTO shop.zeros VALUES (0, 'zero');");
  for (const Json& key : {Json(nullptr), Json(true), Json(false), Json::array({0}), Json::object()}) {
    SCOPED_TRACE(key.dump());
    const Json where = {{"database", "shop"}, {"table", "zeros"}, {"primaryKeyColumn", "id"}, {"primaryKeyValue", key}};
    auto deleted = invoke(handle(), "delete_table_row", where);
    // A null key is present and therefore passes argument decoding, unlike a missing one, which is
    // reported as invalid args. It is refused later, with the command's own prefix.
    ASSERT_FALSE(deleted.ok());
    EXPECT_TRUE(deleted.error().starts_with("Delete failed: ")) << deleted.error();
    Json update = where;
    update["data"] = {{"v", "changed"}};
    auto updated = invoke(handle(), "update_table_row", update);
    ASSERT_FALSE(updated.ok());
    EXPECT_TRUE(updated.error().starts_with("Update failed: ")) << updated.error();
  }
  // After five keys with a delete and an update each, the row must be exactly as inserted.
  EXPECT_EQ(server().sql("SELECT id, v FROM shop.zeros;"), "0\tzero\n");
}

TEST_F(DatabaseRows, ServerRefusalsCarryEachCommandsTemplate) {
  server().sql("CREATE TABLE shop.refusals (id INT PRIMARY KEY); INSERT INTO shop.refusals VALUES (1);");
  struct Case {
    const char* command;
    Json args;
    const char* prefix;
    const char* detail;
  };
  // The detail is a piece of the server's own message. For no_such_db it still says that the table
  // doesn't exist: the database is named only as part of the qualified table name, so the server
  // reports no_such_db.t as missing.
  const std::vector<Case> cases = {
      {"update_table_row",
       {{"database", "shop"}, {"table", "refusals"}, {"primaryKeyColumn", "id"}, {"primaryKeyValue", 1}, {"data", Json::object()}},
       "Update failed: ", "SQL syntax"},
      {"insert_table_row", {{"database", "shop"}, {"table", "refusals"}, {"data", {{"id", 1}}}}, "Insert failed: ",
       "Duplicate entry"},
      {"delete_table_row",
       {{"database", "shop"}, {"table", "refusals"}, {"primaryKeyColumn", "nope"}, {"primaryKeyValue", 1}},
       "Delete failed: ", "Unknown column"},
      {"get_table_data", {{"database", "shop"}, {"table", "missing"}}, "Query failed: ", "doesn't exist"},
      {"get_table_data", {{"database", "no_such_db"}, {"table", "t"}}, "Query failed: ", "doesn't exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto result = invoke(handle(), c.command, c.args);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with(c.prefix)) << result.error();
    EXPECT_NE(result.error().find(c.detail), std::string::npos) << result.error();
  }
}

TEST_F(DatabaseRows, PagesDefaultToOneHundredFromTheStart) {
  // seq_1_to_150 is a virtual table of MariaDB's Sequence engine, with the numbers 1 to 150 and no
  // need to create it. With 150 rows the default page is full and the next one is not.
  server().sql("CREATE TABLE shop.paged (id INT PRIMARY KEY); INSERT INTO shop.paged SELECT seq FROM shop.seq_1_to_150;");
  struct Case {
    const char* name;
    Json extra;
    std::size_t rows;
    const char* first_id;
  };
  // Offsets count rows to skip, so with ids from 1 the first id is the offset plus one: offset 10
  // with limit 3 gives 11 to 13, and offset 100 leaves 101 to 150, which is 50 rows. A null
  // first_id marks a page expected to be empty.
  const std::vector<Case> cases = {
      {"defaults", Json::object(), 100, "1"},
      {"null counts as absent", {{"limit", nullptr}, {"offset", nullptr}}, 100, "1"},
      {"second page", {{"offset", 100}}, 50, "101"},
      {"small page inside", {{"limit", 3}, {"offset", 10}}, 3, "11"},
      {"limit 0", {{"limit", 0}}, 0, nullptr},
      {"offset past the end", {{"offset", 150}}, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json result = page("paged", c.extra);
    ASSERT_EQ(result["rows"].size(), c.rows);
    if (c.first_id != nullptr) {
      EXPECT_EQ(result["columns"], Json::array({"id"}));
      EXPECT_EQ(result["rows"][0]["id"], c.first_id);
    } else {
      // The client prints no column names for an empty result.
      EXPECT_EQ(result["columns"], Json::array());
    }
  }
}

TEST_F(DatabaseRows, NamesWithQuotesBackticksAndSemicolons) {
  // The names are held raw, as a caller would send them, and the commands must do the quoting. In
  // the SQL written by hand below only the backticks are doubled; quotes, semicolons and the
  // comment dashes need nothing inside a backtick-quoted name.
  const std::string database = "we`ird'db";
  const std::string table = "t`a;b'c -- x";
  const std::string column = "c`o'l;\"";
  server().sql("CREATE DATABASE `we``ird'db`; CREATE TABLE `we``ird'db`.`t``a;b'c -- x` (`c``o'l;\"` VARCHAR(10) PRIMARY KEY, v INT);");
  const Json base = {{"database", database}, {"table", table}};
  Json insert = base;
  // The semicolon in the key must stay part of the literal; if it ended the statement, the client
  // would send a broken half.
  insert["data"] = {{column, "k;1"}, {"v", 1}};
  expect_ok(invoke(handle(), "insert_table_row", insert));
  Json update = base;
  update["primaryKeyColumn"] = column;
  update["primaryKeyValue"] = "k;1";
  update["data"] = {{"v", 2}};
  expect_ok(invoke(handle(), "update_table_row", update));

  auto result = invoke(handle(), "get_table_data", base);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["columns"], Json::array({column, "v"}));
  ASSERT_EQ((*result)["rows"].size(), 1U);
  // The row is keyed by the raw column name, without the doubled backtick of the SQL text.
  EXPECT_EQ((*result)["rows"][0][column], "k;1");
  EXPECT_EQ((*result)["rows"][0]["v"], "2");

  Json removal = base;
  removal["primaryKeyColumn"] = column;
  removal["primaryKeyValue"] = "k;1";
  expect_ok(invoke(handle(), "delete_table_row", removal));
  // The delete reports success even when no row matches, so only the count shows that the key
  // found its row.
  EXPECT_EQ(server().sql("SELECT COUNT(*) FROM `we``ird'db`.`t``a;b'c -- x`;"), "0\n");
}

}  // namespace
}  // namespace qbh::database
