/*
 * Drives the /api/config routes through a test harness and compares statuses, reply bodies, stored
 * rows and log messages. A test builds its own harness, so it starts from a freshly seeded
 * database, and it prepares special states with direct SQL before sending requests. The replies
 * are compared as exact text, which also fixes member order and spacing. Two threads run through
 * the write tests: work done before a failing entry stays in the database, and a second write to
 * an existing key or feature leaves part of the old row untouched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/framework_api.hpp"
#include "support/log_capture.hpp"

namespace {

using qbh::testing::FrameworkApiHarness;
using qbh::testing::LogCapture;

// The write routes answer with exactly these bytes on success, so a changed space or an added
// member fails the tests that use it.
constexpr const char* kSuccess = R"({"success":true})";

// Reads of a freshly seeded database.
TEST(FrameworkConfigRoutes, ReadsOfAFreshDatabase) {
  // The body is the complete expected reply, not a fragment of it.
  struct Case {
    const char* target;
    const char* body;
  };
  // Members appear in alphabetical order at each level, for example fuel_drain_rate before
  // money_types, because the expected text must match byte for byte. A changed seed value has to
  // be changed here too.
  const std::vector<Case> cases = {
      {"/api/config/economy",
       R"({"fuel_drain_rate":1.0,"money_types":["cash","bank"],"paycheck_enabled":true,"paycheck_interval":900000,"starting_bank":5000,"starting_cash":500})"},
      {"/api/config/server", R"({"default_locale":"ar","max_characters":3,"pvp":false,"speed_cameras":[]})"},
      {"/api/config/features", "{}"},
      {"/api/config/inventory", "[]"},
      {"/api/config/vehicles", "[]"},
      {"/api/config/gangs",
       R"([{"grades":[{"label":"بدون","label_en":"None","level":0,"name":"none"}],"label":"بدون عصابة","label_en":"No Gang","name":"none"}])"},
      {"/api/config/jobs",
       R"([{"defaultDuty":false,"grades":[{"label":"عاطل","label_en":"Unemployed","level":0,"name":"unemployed","payment":0}],"label":"عاطل عن العمل","label_en":"Unemployed","name":"unemployed","tier":0,"type":"job"}])"},
  };
  // One harness serves the whole loop and the combined read below, so the comparisons between them
  // see the same database.
  FrameworkApiHarness api;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto answer = api.get(c.target);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.body);
  }
  // The combined reply is compared with the single routes as parsed JSON, so a seed change needs
  // no second copy of the expected text here.
  const auto all = api.get("/api/config/all").json();
  EXPECT_EQ(all["items"], qbh::SortedJson::array());
  EXPECT_EQ(all["vehicles"], qbh::SortedJson::array());
  EXPECT_EQ(all["features"], qbh::SortedJson::object());
  EXPECT_EQ(all["economy"], api.get("/api/config/economy").json());
  EXPECT_EQ(all["server"], api.get("/api/config/server").json());
  EXPECT_EQ(all["jobs"], api.get("/api/config/jobs").json());
  EXPECT_EQ(all["gangs"], api.get("/api/config/gangs").json());
  std::vector<std::string> members;
  for (const auto& [key, value] : all.items()) members.push_back(key);
  // Listing the member names catches a section that is added or dropped, which the comparisons
  // above would miss.
  EXPECT_EQ(members, (std::vector<std::string>{"economy", "features", "gangs", "items", "jobs", "server", "vehicles"}));
}

TEST(FrameworkConfigRoutes, AllStopsAtTheFirstFailingRead) {
  FrameworkApiHarness api;
  // Two tables are missing, but the reply names gangs. This pins the order of the reads: gangs
  // come before features, although features sorts first in the finished reply.
  api.sql("DROP TABLE framework_gangs; DROP TABLE framework_features");
  const auto answer = api.get("/api/config/all");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, R"({"error":"Failed to query gangs: no such table: framework_gangs"})");
}

TEST(FrameworkConfigRoutes, FeatureSyncKeepsSwitchesAndRemovesStaleFeatures) {
  LogCapture log;
  FrameworkApiHarness api;
  // An entry with only a name gets every default.
  EXPECT_EQ(api.post("/api/config/features/sync", R"([{"name":"hud","extra":1}])").body, kSuccess);
  // In SQLite, joining with NULL gives NULL, so this one string also proves that none of the
  // columns is NULL. Both labels fall back to the name, and the two descriptions are empty, hence
  // the trailing bars.
  EXPECT_EQ(api.column("SELECT name || '|' || enabled || '|' || category || '|' || label || '|' || label_en || '|' || "
                       "description || '|' || description_en FROM framework_features"),
            std::vector<std::string>{"hud|1|general|hud|hud||"});

  // Switching hud off first lets the next sync show that it replaces the texts but leaves the
  // switch alone.
  EXPECT_EQ(api.put("/api/config/features/hud", R"({"enabled":false})").body, kSuccess);
  // The label 7 is not a string, so fuel gets its own name as label, just as if the member were
  // absent.
  EXPECT_EQ(api.post("/api/config/features/sync",
                     R"([{"name":"hud","category":"ui","label":"واجهة","label_en":"HUD","description":"d","description_en":"de"},)"
                     R"({"name":"fuel","label":7}])")
                .body,
            kSuccess);
  EXPECT_EQ(api.get("/api/config/features").body, R"({"fuel":true,"hud":false})");
  EXPECT_EQ(api.column("SELECT category || '|' || label || '|' || label_en FROM framework_features ORDER BY name"),
            (std::vector<std::string>{"general|fuel|fuel", "ui|واجهة|HUD"}));

  // This manifest leaves out hud, so exactly one row is stale and gets deleted.
  EXPECT_EQ(api.post("/api/config/features/sync", R"([{"name":"fuel"}])").body, kSuccess);
  EXPECT_EQ(api.get("/api/config/features").body, R"({"fuel":true})");
  EXPECT_TRUE(log.contains("Removed 1 stale feature(s) no longer in manifest"));
  EXPECT_TRUE(log.contains("Feature manifest synced: 1 features"));

  // An empty manifest deletes nothing.
  EXPECT_EQ(api.post("/api/config/features/sync", "[]").body, kSuccess);
  EXPECT_EQ(api.get("/api/config/features").body, R"({"fuel":true})");
  EXPECT_TRUE(log.contains("Feature manifest synced: 0 features"));
}

// Entries are stored one by one without a rollback: "first" stays and "third" is never reached.
// The removal of stale features does not happen either, so "old" survives although the manifest
// does not list it.
TEST(FrameworkConfigRoutes, FeatureSyncStopsAtAnEntryWithoutName) {
  FrameworkApiHarness api;
  api.sql("INSERT INTO framework_features (name, label, label_en) VALUES ('old', 'o', 'o')");
  const auto answer = api.post("/api/config/features/sync", R"([{"name":"first"},{"label":"no name"},{"name":"third"}])");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, R"({"error":"Feature missing 'name' field"})");
  EXPECT_EQ(api.column("SELECT name FROM framework_features ORDER BY name"), (std::vector<std::string>{"first", "old"}));

  const auto not_string = api.post("/api/config/features/sync", R"([{"name":5}])");
  EXPECT_EQ(not_string.status, 500);
  // A body that is not an array is refused with 422, unlike a bad entry inside an array, which
  // gives 500. The count of 2 below shows that neither request changed the table.
  const auto object = api.post("/api/config/features/sync", R"({"name":"x"})");
  EXPECT_EQ(object.status, 422);
  EXPECT_EQ(api.column("SELECT count(*) FROM framework_features"), std::vector<std::string>{"2"});
}

TEST(FrameworkConfigRoutes, FeatureSwitch) {
  FrameworkApiHarness api;
  api.sql("INSERT INTO framework_features (name, label, label_en) VALUES ('hud', 'h', 'h')");
  struct Case {
    const char* body;
    int status;
    const char* reply;
  };
  // The switch takes a real JSON boolean: the number 1 and the text "false" are refused rather
  // than converted. An array is refused with the same message as a wrong type.
  const std::vector<Case> cases = {
      {R"({"enabled":1})", 400, R"x({"error":"Missing 'enabled' field (bool)"})x"},
      {R"({"enabled":"false"})", 400, R"x({"error":"Missing 'enabled' field (bool)"})x"},
      {"[true]", 400, R"x({"error":"Missing 'enabled' field (bool)"})x"},
      {R"({"enabled":true,"enabled":false})", 200, kSuccess},  // the last one counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto answer = api.put("/api/config/features/hud", c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.reply);
  }
  // The feature ends up off, so the last body was applied with its second value.
  EXPECT_EQ(api.get("/api/config/features").body, R"({"hud":false})");
  // The body is valid here, so the failure comes from the name: switching an unknown feature
  // reports an error instead of creating a row.
  const auto missing = api.put("/api/config/features/ghost", R"({"enabled":true})");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, R"({"error":"Feature 'ghost' not found"})");
}

TEST(FrameworkConfigRoutes, CategoryWritesStoreTextsInNameOrder) {
  FrameworkApiHarness api;
  // The members are sent out of order, and reading the rows by rowid shows they were inserted
  // sorted by name. Strings are stored without quotes and other values as compact JSON, so the
  // stored text no longer tells "true" from true.
  EXPECT_EQ(api.put("/api/config/hud", R"({"speed":120,"mode":"kmh","flag":"true","list":[1, 2],"none":null})").body, kSuccess);
  EXPECT_EQ(api.column("SELECT key || '=' || value FROM framework_config WHERE category = 'hud' ORDER BY rowid"),
            (std::vector<std::string>{"flag=true", "list=[1,2]", "mode=kmh", "none=null", "speed=120"}));
  // The combined read does not pick up a category such as hud.
  EXPECT_EQ(api.get("/api/config/all").body.find("hud"), std::string::npos);

  // An existing key keeps its category.
  EXPECT_EQ(api.put("/api/config/hud", R"({"starting_cash":900})").body, kSuccess);
  EXPECT_EQ(api.get("/api/config/economy").json()["starting_cash"], 900);
  EXPECT_EQ(api.column("SELECT category FROM framework_config WHERE key = 'starting_cash'"), std::vector<std::string>{"economy"});

  EXPECT_EQ(api.put("/api/config/hud", "{}").body, kSuccess);
  // The kind of JSON decides, not its size: the empty object above succeeds, while an array gets
  // 400.
  const auto array = api.put("/api/config/hud", "[1]");
  EXPECT_EQ(array.status, 400);
  EXPECT_EQ(array.body, R"({"error":"Body must be a JSON object"})");
}

TEST(FrameworkConfigRoutes, CategoryWriteStopsAtTheFirstFailure) {
  FrameworkApiHarness api;
  // A trigger makes one key fail: the members before it stay, the later ones are not tried.
  api.sql("CREATE TRIGGER refuse_b BEFORE INSERT ON framework_config WHEN NEW.key = 'b' BEGIN SELECT RAISE(ABORT, 'no b'); END");
  // The body lists c first, but members are written in name order: a is stored, b fails and c is
  // not reached. Writing in body order would leave c in the table instead.
  const auto answer = api.put("/api/config/zone", R"({"c":3,"b":2,"a":1})");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, R"({"error":"Failed to update config 'b': no b"})");
  EXPECT_EQ(api.column("SELECT key FROM framework_config WHERE category = 'zone'"), std::vector<std::string>{"a"});
}

}  // namespace
