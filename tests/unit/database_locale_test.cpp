// Arabic and emoji through every client run, whatever the locale: the client picks its character set
// from the locale unless told (latin1 under C, utf8mb3 under C.UTF-8), which stores Arabic
// double-encoded and refuses emoji. Each path is checked on the bytes the server holds (HEX), not only
// on what the same client reads back.
#include "support/mariadb_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qbh {
namespace {

using testing::ScopedEnv;

constexpr const char* kArabic = "\xD8\xAE\xD8\xA7\xD8\xAF\xD9\x85";      // خادم
constexpr const char* kEmoji = "\xF0\x9F\x98\x80\xF0\x9F\x9A\x80";       // 😀🚀
constexpr const char* kMixed = "\xD9\x84\xD8\xA7\xD8\xB9\xD8\xA8 \xF0\x9F\x8E\xAE";  // لاعب 🎮
constexpr const char* kMixedDefault = "\xD9\x84\xD8\xA7\xD8\xB9\xD8\xA8 \xE2\x9C\x93";  // لاعب ✓

std::string hex_of(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) text += fmt::format("{:02X}", c);
  return text;
}

class DatabaseLocale : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    app_ = std::make_unique<testing::TestApp>();
    server_ = std::make_unique<testing::MariaDbTestServer>(app_->xdg().app_data_dir());
  }
  static void TearDownTestSuite() {
    server_.reset();
    app_.reset();
  }

  void SetUp() override {
    lc_all_ = std::make_unique<ScopedEnv>("LC_ALL", GetParam());
    lang_ = std::make_unique<ScopedEnv>("LANG", GetParam());
    // A database and table of this test's own, named in Arabic. (A column default can't hold an emoji:
    // the server keeps defaults in 3-byte UTF-8.)
    database_ = fmt::format("{}_{}", kArabic, ++databases_made_);
    // Named explicitly, so the fixture never shares a fault of the code under test.
    server().sql(fmt::format("SET NAMES utf8mb4; CREATE DATABASE `{}` CHARACTER SET utf8mb4;"
                             "CREATE TABLE `{}`.`{}` (id INT PRIMARY KEY, name VARCHAR(50) DEFAULT '{}');",
                             database_, database_, kArabic, kMixedDefault));
  }

  static Json ok(const std::string& name, const Json& args) {
    auto reply = app_->call(name, args);
    EXPECT_TRUE(reply.ok()) << name << ": " << reply.error();
    return reply ? *reply : Json();
  }
  // The bytes the server holds for row `id`.
  std::string stored(int id) const {
    return server().sql(fmt::format("SELECT HEX(name) FROM `{}`.`{}` WHERE id = {};", database_, kArabic, id));
  }
  static testing::MariaDbTestServer& server() { return *server_; }

  std::string database_;

 private:
  static inline std::unique_ptr<testing::TestApp> app_;
  static inline std::unique_ptr<testing::MariaDbTestServer> server_;
  static inline int databases_made_ = 0;
  std::unique_ptr<ScopedEnv> lc_all_;
  std::unique_ptr<ScopedEnv> lang_;
};

TEST_P(DatabaseLocale, BrowserShowsArabicNamesAndDefaults) {
  const Json databases = ok("get_databases", Json::object());
  EXPECT_NE(std::find(databases.begin(), databases.end(), database_), databases.end()) << databases.dump();
  const Json tables = ok("get_database_tables", {{"database", database_}});
  ASSERT_EQ(tables.size(), 1u) << tables.dump();
  EXPECT_EQ(tables[0]["name"], kArabic);
  const Json columns = ok("get_table_columns", {{"database", database_}, {"table", kArabic}});
  ASSERT_EQ(columns.size(), 2u) << columns.dump();
  EXPECT_EQ(columns[1]["default"], kMixedDefault);
}

TEST_P(DatabaseLocale, RowEditingStoresAndReadsArabicAndEmoji) {
  const Json where = {{"database", database_}, {"table", kArabic}};
  Json insert = where;
  insert["data"] = {{"id", 1}, {"name", kMixed}};
  ok("insert_table_row", insert);
  EXPECT_EQ(stored(1), hex_of(kMixed) + "\n");

  Json update = where;
  update["primaryKeyColumn"] = "id";
  update["primaryKeyValue"] = 1;
  update["data"] = {{"name", std::string(kArabic) + kEmoji}};
  ok("update_table_row", update);
  EXPECT_EQ(stored(1), hex_of(std::string(kArabic) + kEmoji) + "\n");

  // A key in Arabic names its row too (a unique one: a key must tell rows apart).
  server().sql(fmt::format("SET NAMES utf8mb4; INSERT INTO `{0}`.`{1}` VALUES (2, '{1}');"
                           "ALTER TABLE `{0}`.`{1}` MODIFY name VARCHAR(50) NOT NULL, ADD UNIQUE KEY (name);",
                           database_, kArabic));
  Json by_text_key = where;
  by_text_key["primaryKeyColumn"] = "name";
  by_text_key["primaryKeyValue"] = kArabic;
  by_text_key["data"] = {{"name", kEmoji}};
  ok("update_table_row", by_text_key);
  EXPECT_EQ(stored(2), hex_of(kEmoji) + "\n");

  const Json page = ok("get_table_data", where);
  ASSERT_EQ(page["rows"].size(), 2u) << page.dump();
  EXPECT_EQ(page["rows"][0]["name"], std::string(kArabic) + kEmoji);
  EXPECT_EQ(page["rows"][1]["name"], kEmoji);
  EXPECT_EQ(page["binary_columns"], Json::array());
}

TEST_P(DatabaseLocale, ConsoleStoresAndReadsArabicAndEmoji) {
  const auto inserted = ok("execute_sql_query",
                           {{"database", database_},
                            {"query", fmt::format("INSERT INTO `{}` VALUES (3, '{}')", kArabic, kMixed)}});
  EXPECT_EQ(inserted["affected_rows"], 1);
  EXPECT_EQ(stored(3), hex_of(kMixed) + "\n");
  const auto selected = ok("execute_sql_query",
                           {{"database", database_},
                            {"query", fmt::format("SELECT name AS `{0}`, '{1}' AS e FROM `{0}` WHERE id = 3", kArabic,
                                                  kEmoji)}});
  // (Names can't hold emoji: the server keeps them in 3-byte UTF-8.)
  EXPECT_EQ(selected["columns"], Json::array({kArabic, "e"}));
  ASSERT_EQ(selected["rows"].size(), 1u);
  EXPECT_EQ(selected["rows"][0][kArabic], kMixed);
  EXPECT_EQ(selected["rows"][0]["e"], kEmoji);
}

TEST_P(DatabaseLocale, ProvisioningCreatesTheDatabaseItNames) {
  const std::string server_name = std::string(kArabic) + (std::string(GetParam()) == "C" ? "c" : "u");
  const Json created = ok("setup_mariadb_database", {{"serverName", server_name}});
  const std::string database = created["database"];
  EXPECT_EQ(database, "fivem_" + server_name);
  // The server holds exactly that name, and the handed-out account opens it.
  EXPECT_EQ(server().sql(fmt::format("SELECT HEX(SCHEMA_NAME) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '{}';",
                                     database)),
            hex_of(database) + "\n");
  auto run = database::run_client_program(
      server().paths().client_program(),
      testing::tcp_login(server().paths(), created["username"], created["password"], server().port()),
      {.arguments = {"-N", "-B"}, .statements = fmt::format("USE `{}`;\nSELECT HEX(DATABASE());\n", database)});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run->status.success()) << run->stderr_text;
  EXPECT_EQ(run->stdout_text, hex_of(database) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Locales, DatabaseLocale, ::testing::Values("C", "C.UTF-8"),
                         [](const auto& locale) { return std::string(locale.param) == "C" ? "C" : "C_UTF8"; });

}  // namespace
}  // namespace qbh
