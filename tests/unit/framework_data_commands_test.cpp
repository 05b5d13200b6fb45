/*
 * Exercises the framework data commands by name, the way a caller of the app would, with JSON
 * arguments and JSON answers. The fixture starts an app on its own port; tests that need the
 * database start the framework service first and then add rows through the pool that the service
 * put into the app's state. Without the service the database commands must fail with one common
 * message. The online player list takes another path: it is fetched over HTTP from the game
 * server, so its test uses a fake server and never starts the service.
 */
#include "commands/framework/framework_state.hpp"
#include "platform/peers.hpp"
#include "sqlcipher/pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/fake_fxserver_endpoints.hpp"
#include "support/command_modes.hpp"
#include "support/free_port.hpp"
#include "support/test_app.hpp"

namespace {

using qbh::Json;
using qbh::testing::ScopedEnv;
using qbh::testing::TestApp;
using ::testing::HasSubstr;

// The port variable is declared before the app because members are built in that order, so the app
// already sees it when it is constructed, and it outlives the app on teardown.
class FrameworkDataCommands : public ::testing::Test {
 protected:
  // A failed assertion leaves only this helper, not the test that called it, so later checks may
  // fail as a consequence.
  void start() {
    auto key = app_.call("framework_start_server");
    ASSERT_TRUE(key.ok()) << key.error();
  }
  // Works only after start(), since the state is expected to hold a pool by then. It takes its own
  // copy of the pool handle and keeps the connection just for this one script.
  void sql(const std::string& statements) {
    auto pool = app_.handle().get<qbh::framework::FrameworkState>().db_pool.copy();
    ASSERT_TRUE(pool.has_value());
    auto db = (*pool)->acquire();
    ASSERT_TRUE(db.ok()) << db.error();
    const auto done = (*db)->execute_script(statements);
    ASSERT_TRUE(done.ok()) << done.error();
  }
  // Uses EXPECT because the fatal ASSERT macros need a function that returns void. After a failure
  // it returns a null value, so the caller's own checks still run and report.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto answer = app_.call(name, args);
    EXPECT_TRUE(answer.ok()) << name << ": " << answer.error();
    return answer ? *answer : Json();
  }

  // A port picked by the kernel keeps the test away from a fixed number that something else may be
  // using.
  ScopedEnv port_{"QUILLBARROW_FRAMEWORK_PORT", std::to_string(qbh::testing::kernel_chosen_port())};
  TestApp app_;
};

// The arguments are complete and of the right type, so the error seen without the service cannot
// come from a missing key.
const std::vector<std::pair<std::string, Json>> kDatabaseCommands = {
    {"framework_get_features", Json::object()},
    {"framework_set_feature", Json{{"name", "hud"}, {"enabled", true}}},
    {"framework_get_config", Json{{"category", "economy"}}},
    {"framework_update_config", Json{{"category", "economy"}, {"key", "k"}, {"value", "1"}}},
    {"framework_get_jobs", Json::object()},
    {"framework_get_gangs", Json::object()},
    {"framework_get_modules_summary", Json::object()},
    {"framework_get_all_players", Json{{"offset", 0}, {"limit", 50}}},
    {"framework_get_player_details", Json{{"license", "license:1"}}},
};

TEST_F(FrameworkDataCommands, EveryDatabaseCommandNeedsTheService) {
  for (const auto& [name, args] : kDatabaseCommands) {
    SCOPED_TRACE(name);
    const auto answer = app_.call(name, args);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Framework server not running");
  }
  // Both lists are joined for the mode check. The two commands added here are left out of the loop
  // above, which expects the error of a stopped service; the online list, for one, answers without
  // it.
  qbh::testing::ExpectedModes modes;
  for (const auto& [name, args] : kDatabaseCommands) modes.emplace_back(name, qbh::app::Mode::task);
  modes.emplace_back("framework_get_online_players", qbh::app::Mode::task);
  modes.emplace_back("framework_kick_player", qbh::app::Mode::task);
  qbh::testing::expect_command_modes(app_.core().table(), modes);
}

TEST_F(FrameworkDataCommands, SummaryConfigurationFeaturesJobsAndGangs) {
  start();
  // The counts follow from the seed: economy has six keys, server has four, and there is one job
  // and one gang.
  EXPECT_EQ(ok("framework_get_modules_summary").dump(),
            R"({"economy":{"field_count":6},"features":{"count":0,"enabled_count":0},"gangs":{"count":1},"jobs":{"count":1},"server":{"field_count":4}})");
  EXPECT_EQ(ok("framework_get_jobs")[0]["name"], "unemployed");
  EXPECT_EQ(ok("framework_get_gangs")[0]["name"], "none");

  // The key already belongs to economy, so the value changes there and server stays without it.
  // The text "750" is read back as the number 750.
  EXPECT_EQ(ok("framework_update_config", Json{{"category", "server"}, {"key", "starting_cash"}, {"value", "750"}}), Json(nullptr));
  EXPECT_EQ(ok("framework_get_config", Json{{"category", "economy"}})["starting_cash"], 750);
  EXPECT_FALSE(ok("framework_get_config", Json{{"category", "server"}}).contains("starting_cash"));
  EXPECT_EQ(ok("framework_update_config", Json{{"category", "hud"}, {"key", "mode"}, {"value", "kmh"}}), Json(nullptr));
  // The stored text kmh is not valid JSON, so it comes back as a string.
  EXPECT_EQ(ok("framework_get_config", Json{{"category", "hud"}}).dump(), R"({"mode":"kmh"})");

  const auto missing = app_.call("framework_set_feature", Json{{"name", "hud"}, {"enabled", false}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Feature 'hud' not found");
  // The switch is left to the column's default, which is on: after hud is switched off, the
  // summary still counts one of the two as enabled.
  sql("INSERT INTO framework_features (name, category, label, label_en, updated_at) VALUES ('hud', 'ui', 'h', 'H', 7), ('fuel', 'car', 'f', 'F', 8)");
  EXPECT_EQ(ok("framework_set_feature", Json{{"name", "hud"}, {"enabled", false}}), Json(nullptr));
  // Features are sorted by category and then name, so fuel in car comes before hud in ui.
  const Json features = ok("framework_get_features");
  ASSERT_EQ(features.size(), 2U);
  EXPECT_EQ(features[0]["name"], "fuel");
  EXPECT_EQ(features[1]["enabled"], false);
  EXPECT_EQ(ok("framework_get_modules_summary")["features"].dump(), R"({"count":2,"enabled_count":1})");
}

// The three rows share one login second, so the time alone gives no order. Later inserted rows
// come first: b, a, c went in, and c, a, b come out. Without a fixed order for ties, paging could
// show one player twice and skip another.
TEST_F(FrameworkDataCommands, PlayersOfOneLoginSecondListTheNewestFirst) {
  start();
  sql("INSERT INTO framework_players (license, name, created_at, last_login) VALUES "
      "('license:b', 'B', 1, 1000), ('license:a', 'A', 1, 1000), ('license:c', 'C', 1, 1000)");
  std::vector<std::string> walked;
  for (int offset = 0; offset < 3; ++offset) {
    const Json page = ok("framework_get_all_players", Json{{"offset", offset}, {"limit", 1}});
    ASSERT_EQ(page["players"].size(), 1U);
    walked.push_back(page["players"][0]["license"].get<std::string>());
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"license:c", "license:a", "license:b"}));
}

TEST_F(FrameworkDataCommands, PlayerListPagesAndSearches) {
  start();
  // Every tenth of the 120 players is an officer, which makes 12, and player i logged in at 1000 +
  // i, so the highest number is the newest. Citizens whose number starts with 1 are 1, 11 to 19,
  // and 101 to 119 without 110: 1 + 9 + 18 = 28, the total expected for the wildcard search.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
      "INSERT INTO framework_players (license, name, created_at, last_login) "
      "SELECT 'license:' || i, CASE WHEN i % 10 = 0 THEN 'Officer_' || i ELSE 'Citizen ' || i END, 1, 1000 + i FROM n");
  // An empty search filters nothing. The total counts the matching players, not those on the page.
  const Json page = ok("framework_get_all_players", Json{{"search", ""}, {"offset", 0}, {"limit", 50}});
  EXPECT_EQ(page["total"], 120);
  ASSERT_EQ(page["players"].size(), 50U);
  EXPECT_EQ(page["players"][0]["license"], "license:120");
  EXPECT_EQ(page["players"][0].dump(),
            R"({"ban_expires":null,"ban_reason":null,"banned":false,"created_at":1,"last_login":1120,"license":"license:120","name":"Officer_120","permission_group":"user"})");

  // The search ignores letter case. The officers run 120, 110, 100 from the newest, so skipping
  // two puts Officer_100 first.
  const Json officers = ok("framework_get_all_players", Json{{"search", "oFFICER"}, {"offset", 2}, {"limit", 3}});
  EXPECT_EQ(officers["total"], 12);
  ASSERT_EQ(officers["players"].size(), 3U);
  EXPECT_EQ(officers["players"][0]["name"], "Officer_100");
  // "_" is a wildcard of LIKE: it matches any one character.
  EXPECT_EQ(ok("framework_get_all_players", Json{{"search", "Citizen_1"}, {"offset", 0}, {"limit", 1}})["total"], 28);
  // SQLite reads a negative LIMIT as no limit, so the page holds all 120 players. Leaving out the
  // search is allowed, whereas the next call shows that limit is required.
  EXPECT_EQ(ok("framework_get_all_players", Json{{"offset", 0}, {"limit", -1}})["players"].size(), 120U);

  const auto bad = app_.call("framework_get_all_players", Json{{"offset", 0}});
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error(), HasSubstr("missing required key limit"));

  const auto nobody = app_.call("framework_get_player_details", Json{{"license", "license:none"}});
  ASSERT_FALSE(nobody.ok());
  EXPECT_EQ(nobody.error(), "Player not found");
  // The character is tied to its player by the license alone.
  sql("INSERT INTO framework_characters VALUES ('C1', 'license:7', '{}', '{}', '{}', '{}', '{}', '{}', NULL, 0, 1, 2)");
  const Json details = ok("framework_get_player_details", Json{{"license", "license:7"}});
  EXPECT_EQ(details["name"], "Citizen 7");
  ASSERT_EQ(details["characters"].size(), 1U);
  EXPECT_EQ(details["characters"][0]["citizenid"], "C1");
}

TEST_F(FrameworkDataCommands, OnlinePlayersFromTheGameServer) {
  {
    // The inner block ends the fake server before the last part, which needs a port where it does
    // not answer.
    qbh::testing::FakeFxServerEndpoints fxserver;
    const std::string players = R"([{"name":"Pat","id":3,"identifiers":["license:abc"],"ping":40},{"id":1,"name":"Bo"}])";
    fxserver.answer("/players.json", 200, players);
    // The two players list their members in different orders, and the exact comparison proves that
    // the reply is passed on without sorting them.
    EXPECT_EQ(ok("framework_get_online_players").dump(), players);

    struct Case {
      int status;
      const char* body;
      const char* error;
    };
    // The first body is a valid list, so only the status can cause that error. The others show
    // that a good status is not enough: the body must be JSON and its top level an array.
    const std::vector<Case> cases = {
        {500, "[]", "FXServer returned error: 500 Internal Server Error"},
        {200, "not json", "Failed to parse players response: "},
        {200, R"({"players":[]})", "Failed to parse players response: invalid type: map, expected a sequence"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.body);
      fxserver.answer("/players.json", c.status, c.body);
      const auto answer = app_.call("framework_get_online_players");
      ASSERT_FALSE(answer.ok());
      EXPECT_THAT(answer.error(), ::testing::StartsWith(c.error));
    }
  }
  // Points the command at a port with no fake server behind it, to get a connection failure
  // instead of a bad answer.
  ScopedEnv nothing_there(qbh::platform::peers::kFxServerPortVariable, std::to_string(qbh::testing::kernel_chosen_port()));
  const auto started = std::chrono::steady_clock::now();
  const auto answer = app_.call("framework_get_online_players");
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error(), ::testing::StartsWith("Failed to connect to FXServer: "));
  // The failure has to arrive within 3 seconds, so that a stopped game server does not leave the
  // caller waiting. The steady clock keeps changes of the system time out of the measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

}  // namespace
