/*
 * Runs the player and character routes through real HTTP requests and compares status and body
 * step by step. The steps of one test share a database and depend on their order, since later
 * reads show what earlier writes did. Where a reply cannot tell enough, such as NULL against empty
 * text or a row hidden from reads, the tests look into the tables with SQL. Timestamps stand as
 * "<int>" in the expected bodies because their values come from the clock, and a leading "..."
 * marks a body of which only the start is given.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/framework_api.hpp"
#include "support/log_capture.hpp"

namespace {

using qbh::testing::ApiStep;
using qbh::testing::FrameworkApiHarness;

constexpr const char* kSuccess = R"({"success":true})";

TEST(FrameworkPlayerRoutes, PlayerLifeOverLoopback) {
  FrameworkApiHarness api;
  // The creating request asks for banned and for the group admin, but the reply shows false and
  // user, so neither is taken from the body. Updates go member by member: one of the wrong kind is
  // skipped and the request still succeeds, even when nothing is left to change.
  api.run({
      {"unknown player", "GET", "/api/players/license:1", std::nullopt, 404, R"({"error":"Player not found"})"},
      {"both members missing names the license", "POST", "/api/players", "{}", 400, R"({"error":"Missing 'license' field"})"},
      {"name not a string", "POST", "/api/players", R"({"license":"license:1","name":5})", 400,
       R"({"error":"Missing 'name' field"})"},
      {"body not an object", "POST", "/api/players", R"(["license:1"])", 400, R"({"error":"Missing 'license' field"})"},
      {"create", "POST", "/api/players", R"({"license":"license:1","name":"Pat","banned":true,"permission_group":"admin"})", 201,
       R"({"ban_expires":null,"ban_reason":null,"banned":false,"characters":[],"created_at":"<int>","last_login":"<int>","license":"license:1","name":"Pat","permission_group":"user"})"},
      {"create again", "POST", "/api/players", R"({"license":"license:1","name":"Other"})", 500,
       R"({"error":"Failed to create player: UNIQUE constraint failed: framework_players.license"})"},
      {"read", "GET", "/api/players/license:1", std::nullopt, 200,
       R"({"ban_expires":null,"ban_reason":null,"banned":false,"characters":[],"created_at":"<int>","last_login":"<int>","license":"license:1","name":"Pat","permission_group":"user"})"},
      {"empty update runs nothing", "PUT", "/api/players/license:1", "{}", 200, kSuccess},
      {"array update runs nothing", "PUT", "/api/players/license:1", "[1]", 200, kSuccess},
      {"members of the wrong kind add no clause", "PUT", "/api/players/license:1", R"({"banned":1,"name":7,"permission_group":null})", 200, kSuccess},
      {"update", "PUT", "/api/players/license:1", R"({"name":"Pat B","permission_group":"mod","banned":true,"ban_reason":"spam","ban_expires":1900000000})", 200, kSuccess},
      {"banned read", "GET", "/api/players/license:1", std::nullopt, 200,
       R"({"ban_expires":1900000000,"ban_reason":"spam","banned":true,"characters":[],"created_at":"<int>","last_login":"<int>","license":"license:1","name":"Pat B","permission_group":"mod"})"},
      {"null reason and fractional expiry", "PUT", "/api/players/license:1", R"({"ban_reason":null,"ban_expires":1.5})", 200, kSuccess},
      {"unknown player update", "PUT", "/api/players/license:none", R"({"name":"x"})", 200, kSuccess},
  });
  // The two members differ here: a null reason is stored as empty text, whereas an expiry of 1.5
  // becomes NULL. Only SQL with coalesce can tell these apart. The single row also shows that the
  // update of an unknown player created none.
  EXPECT_EQ(api.column("SELECT coalesce(ban_reason, 'NULL') || '|' || coalesce(ban_expires, 'NULL') FROM framework_players"),
            std::vector<std::string>{"|NULL"});

  // Both columns are set to values that the next steps must change: last_login moves from 5 to the
  // present and banned from 0 to 1. Without this the checks below could pass on what the earlier
  // steps left behind.
  api.sql("UPDATE framework_players SET last_login = 5, banned = 0");
  api.run({{"last_login takes the clock", "PUT", "/api/players/license:1", R"({"last_login":"whatever"})", 200, kSuccess},
           {"delete bans", "DELETE", "/api/players/license:1", std::nullopt, 200, kSuccess},
           {"delete of nobody", "DELETE", "/api/players/license:none", std::nullopt, 200, kSuccess}});
  const auto player = api.get("/api/players/license:1").json();
  // The text sent as last_login is only a trigger, and the stored value is the current time. The
  // bound is a moment in late 2023, far above the 5 written before.
  EXPECT_GT(player["last_login"].get<std::int64_t>(), 1700000000);
  // DELETE on a player sets the ban and keeps the row, which the count below confirms.
  EXPECT_EQ(player["banned"], true);
  EXPECT_EQ(api.column("SELECT count(*) FROM framework_players"), std::vector<std::string>{"1"});
}

// A deleted character is hidden, not removed: reads and the list by license leave it out, but its
// row remains and its citizenid stays taken.
TEST(FrameworkPlayerRoutes, CharacterLifeOverLoopback) {
  // Made before the harness, so that it is in place when the server starts and is destroyed after
  // it.
  qbh::testing::LogCapture log;
  FrameworkApiHarness api;
  // On creation a missing member becomes an empty object and a missing skin null, whereas an
  // explicit null, as for gang, is kept. Objects come back with their names sorted, so firstname
  // precedes lastname. The save writes job and money but leaves charinfo as it was, and a skin
  // that is the number 7 does not replace the stored text.
  api.run({
      {"missing citizenid is an internal error", "POST", "/api/characters", R"({"license":"license:1"})", 500,
       R"({"error":"Missing citizenid"})"},
      {"missing license", "POST", "/api/characters", R"({"citizenid":"C1"})", 500, R"({"error":"Missing license"})"},
      {"only the keys", "POST", "/api/characters", R"({"citizenid":"C1","license":"license:1"})", 201,
       R"({"charinfo":{},"citizenid":"C1","created_at":"<int>","gang":{},"job":{},"last_logout":"<int>","license":"license:1","metadata":{},"money":{},"position":{},"skin":null})"},
      {"every member", "POST", "/api/characters",
       R"({"citizenid":"C2","license":"license:1","charinfo":{"lastname":"B","firstname":"A"},"job":{"name":"police","grade":2},"gang":null,"money":{"cash":5},"metadata":[1,"x"],"position":{"x":1.5},"skin":"{\"hair\":3}"})", 201,
       R"({"charinfo":{"firstname":"A","lastname":"B"},"citizenid":"C2","created_at":"<int>","gang":null,"job":{"grade":2,"name":"police"},"last_logout":"<int>","license":"license:1","metadata":[1,"x"],"money":{"cash":5},"position":{"x":1.5},"skin":"{\"hair\":3}"})"},
      {"read", "GET", "/api/characters/C2", std::nullopt, 200,
       R"({"charinfo":{"firstname":"A","lastname":"B"},"citizenid":"C2","created_at":"<int>","gang":null,"job":{"grade":2,"name":"police"},"last_logout":"<int>","license":"license:1","metadata":[1,"x"],"money":{"cash":5},"position":{"x":1.5},"skin":"{\"hair\":3}"})"},
      {"save", "PUT", "/api/characters/C2", R"({"job":null,"money":{"cash":9},"skin":7,"charinfo":{"firstname":"Z"}})", 200, kSuccess},
      {"saved", "GET", "/api/characters/C2", std::nullopt, 200,
       R"({"charinfo":{"firstname":"A","lastname":"B"},"citizenid":"C2","created_at":"<int>","gang":null,"job":null,"last_logout":"<int>","license":"license:1","metadata":[1,"x"],"money":{"cash":9},"position":{"x":1.5},"skin":"{\"hair\":3}"})"},
      {"by license", "GET", "/api/characters/by-license/license:1", std::nullopt, 200, "...[{"},
      {"exists", "GET", "/api/characters/C1/exists", std::nullopt, 200, R"({"exists":true})"},
      {"does not exist", "GET", "/api/characters/C9/exists", std::nullopt, 200, R"({"exists":false})"},
      {"delete", "DELETE", "/api/characters/C1", std::nullopt, 200, kSuccess},
      {"deleted is not found", "GET", "/api/characters/C1", std::nullopt, 404, R"({"error":"Character not found"})"},
      {"deleted still exists", "GET", "/api/characters/C1/exists", std::nullopt, 200, R"({"exists":true})"},
      {"deleted save changes nothing", "PUT", "/api/characters/C1", R"({"job":{"name":"x"}})", 200, kSuccess},
      {"deleted id stays taken", "POST", "/api/characters", R"({"citizenid":"C1","license":"license:2"})", 500,
       R"({"error":"Failed to create character: UNIQUE constraint failed: framework_characters.citizenid"})"},
      {"by license leaves it out", "GET", "/api/characters/by-license/license:1", std::nullopt, 200, "...[{\"charinfo\":{\"firstname\":\"A\""},
      {"nobody's characters", "GET", "/api/characters/by-license/license:9", std::nullopt, 200, "[]"},
      {"a static segment beside a parameter", "GET", "/api/characters/by-license", std::nullopt, 404, R"({"error":"Character not found"})"},
  });
  // The save of the deleted character answered with success, and a GET of it gives 404, so only
  // the table can show that job is still the empty object from its creation.
  EXPECT_EQ(api.column("SELECT job FROM framework_characters WHERE citizenid = 'C1'"), std::vector<std::string>{"{}"});
  // C1 and C2 are both still stored, the deleted one included. The refused second C1 added
  // nothing.
  EXPECT_EQ(api.column("SELECT count(*) FROM framework_characters"), std::vector<std::string>{"2"});
  // The missing citizenid is reported as an internal error, so it must reach the log as well as
  // the reply.
  EXPECT_TRUE(log.contains("Framework server error: Missing citizenid"));

  // A player's read lists only the live characters.
  api.sql("INSERT INTO framework_players VALUES ('license:1', 'Pat', 'user', 0, NULL, NULL, 1, 2)");
  // The characters above were created without a player of that license, so the player is inserted
  // only now. The read must join the two by license and skip C1.
  const auto player = api.get("/api/players/license:1").json();
  // ASSERT stops the test here if the list is empty, before its first element is used.
  ASSERT_EQ(player["characters"].size(), 1U);
  EXPECT_EQ(player["characters"][0]["citizenid"], "C2");
}

}  // namespace
