/*
 * Checks the database layer directly, below the HTTP routes: the JSON built from rows, the
 * text-writing variants of the reads, the writes and the error messages. A table of cases pairs
 * setup SQL with one operation and its exact result, and each case gets a fresh harness whose pool
 * is handed to the operation. The later tests look at what one row per case cannot show, such as
 * the agreement between the text and value forms of the same read. Failures come back as a Result
 * holding a message, so tests check ok() before they use the value.
 */
#include "framework_db/data_access.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/framework_api.hpp"

namespace {

using qbh::Result;
using qbh::SortedJson;
using qbh::framework_db::PoolHandle;
namespace db = qbh::framework_db;

// Every operation answers its JSON shape (or its error text) from rows the test puts there.
struct ShapeCase {
  // Goes into the failure trace, since the cases share one loop and a line number would not tell
  // them apart.
  const char* name;
  const char* setup;  // SQL run first
  // Takes the pool of the case's own harness, so a case cannot see rows left by another one.
  std::function<Result<SortedJson>(const PoolHandle&)> run;
  const char* expected;  // compact JSON, or the error text after "error: "
};

// Folds three outcomes into the one type the table can hold: an error is passed on, a missing
// player becomes the JSON string "none", and a found one is returned as it is. The first star
// opens the Result, the second the optional value inside it. The expected text for a missing
// player therefore carries quotes.
Result<SortedJson> player(const PoolHandle& pool, const char* license) {
  auto found = db::get_framework_player(pool, license);
  if (!found) return std::move(found).take_error();
  return *found ? **found : SortedJson("none");
}

// Same folding as for players: a missing account is a successful answer without a value, not an
// error.
Result<SortedJson> society(const PoolHandle& pool, const char* name) {
  auto found = db::get_society_account(pool, name);
  if (!found) return std::move(found).take_error();
  return *found ? **found : SortedJson("none");
}

// The rows are inserted by position, so a changed column order in these tables breaks them. C2 has
// 1 where the others have 0 after the skin, and it must not appear in the player's reply. C3 holds
// a string, a number and a boolean in its JSON columns, which shows that any JSON value is passed
// through, not just objects.
constexpr const char* kThreeCharacters =
    "INSERT INTO framework_players VALUES ('license:p', 'Pat', 'admin', 0, NULL, NULL, 100, 200);"
    "INSERT INTO framework_characters VALUES ('C1', 'license:p', '{\"firstname\":\"A\"}', '{\"name\":\"police\"}', "
    "'null', '{\"cash\":5}', '{}', '[1.5,2,3]', 'skin-1', 0, 10, 20);"
    "INSERT INTO framework_characters VALUES ('C2', 'license:p', '{}', '{}', '{}', '{}', '{}', '{}', NULL, 1, 11, 21);"
    "INSERT INTO framework_characters VALUES ('C3', 'license:p', '\"text\"', '3', 'true', '{}', '{}', '{}', NULL, 0, 12, 22);";

TEST(FrameworkDataAccess, ShapesOfEveryOperation) {
  // Damaged data is treated differently by kind. Unreadable grades become an empty list and the
  // job is still returned, while unreadable character text fails the whole read and names the
  // column and the citizenid. A config value that is not JSON, such as hello, comes back as a
  // string, and 1.0 keeps its fraction. Any nonzero switch counts as on, so 7 gives true. The tier
  // 4294967296 is 2 to the power 32: it must be reported, because cutting it to 32 bits would
  // silently give 0.
  const std::vector<ShapeCase> cases = {
      {"seeded server config", "", [](const PoolHandle& p) { return db::get_config_by_category(p, "server"); },
       R"({"default_locale":"ar","max_characters":3,"pvp":false,"speed_cameras":[]})"},
      {"category without rows", "", [](const PoolHandle& p) { return db::get_config_by_category(p, "hud"); }, "{}"},
      {"config values by kind",
       "INSERT INTO framework_config (key, value, category) VALUES ('f', '1.0', 'k'), ('b', 'true', 't'), ('h', 'hello', 'k'), ('n', 'null', 'k')",
       [](const PoolHandle& p) { return db::get_config_by_category(p, "k"); }, R"({"f":1.0,"h":"hello","n":null})"},
      {"feature flags",
       "INSERT INTO framework_features (name, enabled, label, label_en) VALUES ('hud', 1, 'ه', 'HUD'), ('fuel', 0, 'و', 'Fuel'), ('odd', 7, 'x', 'x')",
       [](const PoolHandle& p) { return db::get_feature_flags(p); }, R"({"fuel":false,"hud":true,"odd":true})"},
      {"features by category then name",
       "INSERT INTO framework_features VALUES ('z', 1, 'a', 'l', 'le', 'd', 'de', 5), ('y', 0, 'b', 'l2', 'le2', '', '', 6), ('x', 1, 'a', 'l3', 'le3', '', '', 7)",
       [](const PoolHandle& p) { return db::get_framework_features(p); },
       R"([{"category":"a","description":"","description_en":"","enabled":true,"label":"l3","label_en":"le3","name":"x","updated_at":7},)"
       R"({"category":"a","description":"d","description_en":"de","enabled":true,"label":"l","label_en":"le","name":"z","updated_at":5},)"
       R"({"category":"b","description":"","description_en":"","enabled":false,"label":"l2","label_en":"le2","name":"y","updated_at":6}])"},
      {"seeded jobs", "", [](const PoolHandle& p) { return db::get_framework_jobs(p); },
       R"([{"defaultDuty":false,"grades":[{"label":"عاطل","label_en":"Unemployed","level":0,"name":"unemployed","payment":0}],)"
       R"("label":"عاطل عن العمل","label_en":"Unemployed","name":"unemployed","tier":0,"type":"job"}])"},
      {"job with broken grades",
       "DELETE FROM framework_jobs; INSERT INTO framework_jobs (name, label, label_en, tier, grades) VALUES ('cop', 'ش', 'Cop', 2, '[{broken')",
       [](const PoolHandle& p) { return db::get_framework_jobs(p); },
       R"([{"defaultDuty":true,"grades":[],"label":"ش","label_en":"Cop","name":"cop","tier":2,"type":"job"}])"},
      {"job tier beyond 32 bits",
       "DELETE FROM framework_jobs; INSERT INTO framework_jobs (name, label, label_en, tier) VALUES ('big', 'b', 'b', 4294967296)",
       [](const PoolHandle& p) { return db::get_framework_jobs(p); },
       "error: error occurred while decoding column \"tier\": 4294967296 does not fit a 32-bit integer"},
      {"seeded gangs", "", [](const PoolHandle& p) { return db::get_framework_gangs(p); },
       R"([{"grades":[{"label":"بدون","label_en":"None","level":0,"name":"none"}],"label":"بدون عصابة","label_en":"No Gang","name":"none"}])"},
      {"player with live characters", kThreeCharacters, [](const PoolHandle& p) { return player(p, "license:p"); },
       R"({"ban_expires":null,"ban_reason":null,"banned":false,"characters":[)"
       R"({"charinfo":{"firstname":"A"},"citizenid":"C1","created_at":10,"gang":null,"job":{"name":"police"},"last_logout":20,"license":"license:p","metadata":{},"money":{"cash":5},"position":[1.5,2,3],"skin":"skin-1"},)"
       R"({"charinfo":"text","citizenid":"C3","created_at":12,"gang":true,"job":3,"last_logout":22,"license":"license:p","metadata":{},"money":{},"position":{},"skin":null}],)"
       R"("created_at":100,"last_login":200,"license":"license:p","name":"Pat","permission_group":"admin"})"},
      {"banned player without characters",
       "INSERT INTO framework_players VALUES ('license:b', 'Bo', 'user', 1, 'cheating', 1900000000, 1, 2)",
       [](const PoolHandle& p) { return player(p, "license:b"); },
       R"({"ban_expires":1900000000,"ban_reason":"cheating","banned":true,"characters":[],"created_at":1,"last_login":2,"license":"license:b","name":"Bo","permission_group":"user"})"},
      {"no such player", "", [](const PoolHandle& p) { return player(p, "license:none"); }, R"("none")"},
      {"character text that is not JSON",
       "INSERT INTO framework_characters VALUES ('CX', 'license:x', '{oops', '{}', '{}', '{}', '{}', '{}', NULL, 0, 1, 2)",
       [](const PoolHandle& p) { return db::get_characters_by_license(p, "license:x"); },
       "error: Failed to read charinfo of character 'CX': the stored text is not JSON ("},
      {"society account", "INSERT INTO framework_society_accounts VALUES ('police', 'Police', 1500, 99)",
       [](const PoolHandle& p) { return society(p, "police"); },
       R"({"balance":1500,"label":"Police","name":"police","updated_at":99})"},
      {"no such society account", "", [](const PoolHandle& p) { return society(p, "ghost"); }, R"("none")"},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    qbh::testing::FrameworkApiHarness api;
    // Cases that read only seeded rows have an empty setup, and no script is run for them.
    if (*c.setup != '\0') api.sql(c.setup);
    const auto result = c.run(api.pool());
    const std::string expected = c.expected;
    // The marker "error: " is 7 characters long, hence the substr(7) below. Errors are compared by
    // their beginning, because the JSON case ends at an opening bracket where the parser's own
    // wording follows.
    if (expected.rfind("error: ", 0) == 0) {
      // The streamed message is evaluated only when the assertion fails, that is when the result
      // holds a value, so dereferencing it here is valid.
      ASSERT_FALSE(result.ok()) << result->dump();
      EXPECT_THAT(result.error(), ::testing::StartsWith(expected.substr(7)));
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->dump(), expected);
    }
  }
}

// The API's replies are written as text: stored JSON in another form than the written one, and text
// columns that are not UTF-8, come out as the JSON writer would give them.
TEST(FrameworkDataAccess, RepliesWrittenAsTextMatchTheWrittenValues) {
  qbh::testing::FrameworkApiHarness api;
  // Each column holds JSON that the writer would spell differently: extra spaces, unsorted names,
  // an escaped letter and slash, a repeated name, and numbers such as 1e2 and 10.50. Copying the
  // stored text straight into the reply would be wrong for these. The skin is plain text, so its
  // quote has to be escaped.
  api.sql("INSERT INTO framework_players VALUES ('license:t', 'T\xc3\x28', 'user', 0, NULL, NULL, 1, 2);"
          "INSERT INTO framework_characters VALUES ('C1', 'license:t', '{ \"b\" : 1, \"a\" : \"x\\u00e9\\/\" }', "
          "'{\"n\":1,\"n\":2}', '[1e2,-0,10.50]', '\"s\"', '{\"\\n\":1,\"A\":2}', 'null', 'skin\"1', 0, 3, 4)");
  // The bytes are T, C3 and an opening bracket. C3 starts a two-byte UTF-8 character, but the
  // bracket cannot continue it, so the reply must show the replacement character EF BF BD and keep
  // the bracket. The cast stores the bytes unchanged as text.
  api.sql("UPDATE framework_players SET name = CAST(X'54C328' AS TEXT)");
  const auto text = db::get_framework_player_text(api.pool(), "license:t");
  ASSERT_TRUE(text.ok()) << text.error();
  ASSERT_TRUE(text->has_value());
  // The last of the repeated names wins, so job is {"n":2}, and 1e2 becomes 100.0. In metadata the
  // newline name comes before A because names sort by their decoded characters: a newline is below
  // A, while the backslash of its escaped spelling would be above it.
  EXPECT_EQ(**text,
            "{\"ban_expires\":null,\"ban_reason\":null,\"banned\":false,\"characters\":[{\"charinfo\":{\"a\":\"x\xc3\xa9/\",\"b\":1},"
            "\"citizenid\":\"C1\",\"created_at\":3,\"gang\":[100.0,0,10.5],\"job\":{\"n\":2},\"last_logout\":4,\"license\":\"license:t\","
            "\"metadata\":{\"\\n\":1,\"A\":2},\"money\":\"s\",\"position\":null,\"skin\":\"skin\\\"1\"}],\"created_at\":1,\"last_login\":2,"
            "\"license\":\"license:t\",\"name\":\"T\xef\xbf\xbd(\",\"permission_group\":\"user\"}");
  const auto characters = db::get_characters_by_license_text(api.pool(), "license:t");
  ASSERT_TRUE(characters.ok()) << characters.error();
  EXPECT_EQ(characters->front(), '[');
  // Cutting off the outer brackets leaves the bare list of characters, which must occur unchanged
  // inside the player's text. Both functions thus have to write a character identically.
  EXPECT_NE(text->value().find(characters->substr(1, characters->size() - 2)), std::string::npos);

  // One value is not JSON at all and one has spare spaces, so the two forms of the read are
  // compared on rows where plain copying would differ.
  api.sql("INSERT INTO framework_config (key, value, category, updated_at) VALUES ('z_text', 'not json', 'economy', 1), "
          "('a_spaced', ' [ 1 , 2 ] ', 'economy', 1)");
  const auto all = db::get_all_configuration_text(api.pool());
  ASSERT_TRUE(all.ok()) << all.error();
  const auto value = db::get_all_configuration(api.pool());
  ASSERT_TRUE(value.ok()) << value.error();
  // The text form is held to the value form, so a change to how one of them treats stored values
  // has to be made in the other as well.
  EXPECT_EQ(*all, value->dump());
  EXPECT_EQ((*value)["economy"]["a_spaced"].dump(), "[1,2]");
  EXPECT_EQ((*value)["economy"]["z_text"], "not json");
}

TEST(FrameworkDataAccess, WritesKeepTheFirstCategoryAndReportMissingFeatures) {
  qbh::testing::FrameworkApiHarness api;
  // The key starting_cash is seeded under economy, so the category given here is ignored and only
  // the value changes. The new key speed does take the category it is given.
  ASSERT_TRUE(db::set_framework_config(api.pool(), "starting_cash", "900", "server").ok());
  ASSERT_TRUE(db::set_framework_config(api.pool(), "speed", "120", "hud").ok());
  EXPECT_EQ(api.column("SELECT category || ':' || key || '=' || value FROM framework_config WHERE key IN ('starting_cash', 'speed') ORDER BY key"),
            (std::vector<std::string>{"hud:speed=120", "economy:starting_cash=900"}));
  EXPECT_FALSE(db::get_config_by_category(api.pool(), "server")->contains("starting_cash"));

  // The switch updates existing rows only; for an unknown name it reports an error and does not
  // insert one.
  const auto missing = db::set_feature_enabled(api.pool(), "nitro", true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Feature 'nitro' not found");
  // The old updated_at of 1 lets the last check tell that switching also refreshed the time.
  api.sql("INSERT INTO framework_features (name, label, label_en, updated_at) VALUES ('nitro', 'n', 'n', 1)");
  ASSERT_TRUE(db::set_feature_enabled(api.pool(), "nitro", false).ok());
  EXPECT_EQ(api.column("SELECT enabled FROM framework_features"), std::vector<std::string>{"0"});
  EXPECT_NE(api.column("SELECT updated_at FROM framework_features"), std::vector<std::string>{"1"});
}

TEST(FrameworkDataAccess, FailuresNameTheOperation) {
  qbh::testing::FrameworkApiHarness api;
  // With the tables gone, each message must consist of the operation, the category or key where
  // there is one, and then SQLite's own text.
  api.sql("DROP TABLE framework_jobs; DROP TABLE framework_config");
  const auto jobs = db::get_framework_jobs(api.pool());
  ASSERT_FALSE(jobs.ok());
  EXPECT_EQ(jobs.error(), "Failed to query jobs: no such table: framework_jobs");
  const auto config = db::get_config_by_category(api.pool(), "economy");
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error(), "Failed to query config for category 'economy': no such table: framework_config");
  const auto set = db::set_framework_config(api.pool(), "k", "v", "c");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), "Failed to update config 'k': no such table: framework_config");
}

}  // namespace
