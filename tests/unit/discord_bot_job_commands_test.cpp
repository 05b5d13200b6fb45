// The interface's jobs page commands as the page calls them: role-to-job mappings and pending job
// actions on the real bot database file of a test application, and the game's jobs asked from a
// fake FXServer's bridge resource on 127.0.0.1.
#include "discord_bot/admin/job_commands.hpp"
#include "fakes/fake_fxserver_endpoints.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/bot_commands_app.hpp"
#include "support/bot_db.hpp"
#include "support/free_port.hpp"
#include "support/test_app.hpp"

namespace {

namespace bot = qbh::discord_bot;
using namespace std::chrono_literals;
using qbh::Json;
using qbh::testing::FakeFxServerEndpoints;

constexpr const char* kJobs = "/discord-bridge/jobs";

// Both build the whole reply object, keyed "ok" or "err", so a test can compare a command's full
// answer in one equality instead of picking it apart.
const auto ok = qbh::testing::ok_answer;
const auto err = qbh::testing::err_answer;

// The tests expect generated ids to start at 1, insert rows with fixed ids and compare complete
// lists, so a row left over from elsewhere would break them.
class JobCommands : public qbh::testing::BotCommandsTest {
 protected:
  // The base set-up has to run first, because pool_ is inherited and is dereferenced on the next
  // step.
  void SetUp() override {
    BotCommandsTest::SetUp();
    qbh::testing::clear_bot_tables(*pool_);
  }

  // The listed mappings with their creation time left out.
  Json listed_mappings() {
    // An error reply is handed back unchanged, so the caller's comparison fails and prints the
    // error itself.
    Json rows = answer("discord_bot_get_role_job_mappings", "{}");
    if (!rows.contains("ok")) return rows;
    for (auto& row : rows["ok"]) {
      // The creation time depends on the clock, so only its type is checked before it is removed.
      // Indexing a missing key yields null here, which fails this check rather than throwing.
      EXPECT_TRUE(row["created_at"].is_string()) << row.dump();
      row.erase("created_at");
    }
    return rows;
  }

};

// The expected row as listed_mappings() leaves it, without created_at. The role name is a Json
// rather than a string so that a test can pass nullptr for a mapping stored without one.
Json mapping(int id, const char* role, Json role_name, const char* job, int grade) {
  return {{"id", id}, {"discord_role_id", role}, {"discord_role_name", std::move(role_name)}, {"job_name", job},
          {"job_grade", grade}};
}

// The steps build on each other: the ids 1, 2 and 3 show that the rejected creations in between
// use up no id.
TEST_F(JobCommands, MappingsAreCreatedOncePerRoleAndJobListedNewestFirstAndDeleted) {
  // SQLite's own text for the broken constraint, passed on behind a prefix. The unique key is the
  // pair of role and job and leaves out the grade, so role 11 with police at grade 2 is refused
  // just like the exact repeat, while role 11 with ambulance and role 12 with police are accepted.
  const std::string duplicate =
      "Failed to create role job mapping: UNIQUE constraint failed: quillbarrow_role_job_mappings.discord_role_id, "
      "quillbarrow_role_job_mappings.job_name";
  // Arguments stay raw JSON text, so a step can tell a key that is absent from one that is
  // explicitly null; both are accepted for the role name and the grade.
  struct Step {
    const char* command;
    const char* args;
    Json answer;
  };
  // The grade 2147483648 is one above the largest signed 32-bit value and is refused with the
  // argument's name, before any row is made: the list below has no role 13. Deleting an id that
  // does not exist still answers ok with null.
  const std::vector<Step> steps = {
      {"discord_bot_create_role_job_mapping", R"({"discordRoleId":"11","jobName":"police"})", ok(1)},
      {"discord_bot_create_role_job_mapping", R"({"discordRoleId":"11","jobName":"police"})", err(duplicate)},
      {"discord_bot_create_role_job_mapping", R"({"discordRoleId":"11","jobName":"police","jobGrade":2})",
       err(duplicate)},
      {"discord_bot_create_role_job_mapping",
       R"({"discordRoleId":"11","discordRoleName":null,"jobName":"ambulance","jobGrade":null})", ok(2)},
      {"discord_bot_create_role_job_mapping",
       R"({"discordRoleId":"12","discordRoleName":" Chief ","jobName":"police","jobGrade":3})", ok(3)},
      {"discord_bot_create_role_job_mapping", R"({"discordRoleId":"13","jobName":"x","jobGrade":2147483648})",
       err("invalid args `jobGrade` for command `discord_bot_create_role_job_mapping`: invalid value: integer "
           "`2147483648`, expected i32")},
      {"discord_bot_create_role_job_mapping", R"({"jobName":"x"})",
       err("invalid args `discordRoleId` for command `discord_bot_create_role_job_mapping`: command "
           "discord_bot_create_role_job_mapping missing required key discordRoleId")},
      {"discord_bot_delete_role_job_mapping", R"({"id":999999})", ok(nullptr)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + step.args);
    EXPECT_EQ(answer(step.command, step.args), step.answer);
  }
  // Names kept exactly as sent; no grade is grade 0.
  EXPECT_EQ(listed_mappings(), ok(Json::array({mapping(3, "12", " Chief ", "police", 3),
                                               mapping(2, "11", nullptr, "ambulance", 0),
                                               mapping(1, "11", nullptr, "police", 0)})));
  // Removing the middle row must leave the other two with their ids and their order.
  EXPECT_EQ(answer("discord_bot_delete_role_job_mapping", R"({"id":2})"), ok(nullptr));
  EXPECT_EQ(listed_mappings(), ok(Json::array({mapping(3, "12", " Chief ", "police", 3),
                                               mapping(1, "11", nullptr, "police", 0)})));
}

// A template seed makes several mappings within one second: they still list newest first.
TEST_F(JobCommands, MappingsOfOneSecondListNewestFirst) {
  // Written by SQL because the test needs chosen creation times. Rows 2, 3 and 4 share one second,
  // so time alone cannot order them and the higher id must come first; row 1 is a second older and
  // comes last.
  qbh::testing::run_sql(*pool_,
                        "INSERT INTO quillbarrow_role_job_mappings (id, discord_role_id, job_name, created_at) VALUES "
                        "(1, '1', 'older', '2024-01-01 09:59:59'),"
                        "(2, '2', 'a', '2024-01-01 10:00:00'),"
                        "(3, '3', 'b', '2024-01-01 10:00:00'),"
                        "(4, '4', 'c', '2024-01-01 10:00:00')");
  Json listed = answer("discord_bot_get_role_job_mappings", "{}");
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  std::vector<int> ids;
  for (const auto& row : listed["ok"]) ids.push_back(row["id"].get<int>());
  EXPECT_EQ(ids, (std::vector<int>{4, 3, 2, 1}));
  // The whole row is compared once here, including the time as stored. The insert named neither
  // role name nor grade, so they come back as null and 0.
  EXPECT_EQ(listed["ok"][0], Json({{"id", 4},
                                   {"discord_role_id", "4"},
                                   {"discord_role_name", nullptr},
                                   {"job_name", "c"},
                                   {"job_grade", 0},
                                   {"created_at", "2024-01-01 10:00:00"}}));
  // Three made now through the command: the last made is the first listed.
  for (const char* job : {"x", "y", "z"}) {
    // One role with three different jobs does not collide with the unique pair. The three calls
    // can easily fall within the same second, which puts the id tie-break to use again.
    ASSERT_TRUE(answer("discord_bot_create_role_job_mapping", Json{{"discordRoleId", "9"}, {"jobName", job}}.dump())
                    .contains("ok"));
  }
  listed = answer("discord_bot_get_role_job_mappings", "{}");
  // Four seeded rows plus three new ones; the size is asserted first because the lines below index
  // into the list.
  ASSERT_EQ(listed["ok"].size(), 7U);
  EXPECT_EQ(listed["ok"][0]["job_name"], "z");
  EXPECT_EQ(listed["ok"][1]["job_name"], "y");
  EXPECT_EQ(listed["ok"][2]["job_name"], "x");
}

TEST_F(JobCommands, PendingActionsOfOneStatusOldestFirst) {
  // Row 1 has the lowest id but was created five seconds after rows 3 and 4, so sorting by id
  // alone would give 1, 3, 4 instead of the expected 3, 4, 1. Rows 3 and 4 tie on time and fall
  // back to ascending id, the reverse of the mappings list.
  qbh::testing::run_sql(
      *pool_,
      "INSERT INTO quillbarrow_pending_job_actions (id, discord_id, action, job_name, job_grade, status, "
      "error_message, created_at, completed_at) VALUES "
      "(1, '100', 'add', 'police', 1, 'pending', NULL, '2024-01-01 10:00:05', NULL),"
      "(2, '101', 'remove', 'police', 0, 'completed', NULL, '2024-01-01 10:00:00', '2024-01-01 10:01:00'),"
      "(3, '102', 'add', 'ems', 2, 'pending', NULL, '2024-01-01 10:00:00', NULL),"
      "(4, '103', 'add', 'ems', 0, 'pending', NULL, '2024-01-01 10:00:00', NULL),"
      "(5, '104', 'add', 'ems', 0, 'failed', 'no player', '2024-01-01 10:00:00', '2024-01-01 10:02:00')");
  // An error reply is recorded as a failure before the empty list is returned; otherwise it would
  // pass for the empty results expected below. ADD_FAILURE is used because the ASSERT macros
  // cannot return from a lambda that yields a value.
  const auto ids = [&](const std::string& args) {
    const Json listed = answer("discord_bot_get_pending_job_actions", args);
    std::vector<int> out;
    if (!listed.contains("ok")) {
      ADD_FAILURE() << listed.dump();
      return out;
    }
    for (const auto& row : listed["ok"]) out.push_back(row["id"].get<int>());
    return out;
  };
  // A missing status and a null one both mean pending.
  EXPECT_EQ(ids("{}"), (std::vector<int>{3, 4, 1}));
  EXPECT_EQ(ids(R"({"status":null})"), (std::vector<int>{3, 4, 1}));
  EXPECT_EQ(ids(R"({"status":"completed"})"), (std::vector<int>{2}));
  // The status is matched exactly, including case, and an unknown one gives an empty list rather
  // than an error.
  EXPECT_EQ(ids(R"({"status":"Pending"})"), std::vector<int>{});
  EXPECT_EQ(ids(R"({"status":"archived"})"), std::vector<int>{});
  EXPECT_EQ(answer("discord_bot_get_pending_job_actions", R"({"status":"failed"})"),
            ok(Json::array({{{"id", 5},
                             {"discord_id", "104"},
                             {"action", "add"},
                             {"job_name", "ems"},
                             {"job_grade", 0},
                             {"status", "failed"},
                             {"error_message", "no player"},
                             {"created_at", "2024-01-01 10:00:00"},
                             {"completed_at", "2024-01-01 10:02:00"}}})));
}

// Serves both as the reply body and, once parsed, as the expected answer, so it holds only keys
// the command keeps.
const char* const kOneJob = R"([{"name":"police","label":"Police","grades":[{"grade":0,"label":"Recruit"}]}])";

TEST_F(JobCommands, AvailableJobsAreTheBridgesListWhollyOrAnError) {
  FakeFxServerEndpoints elsewhere;  // another loopback port a redirect points at
  FakeFxServerEndpoints fxserver;   // made last: its port is the configured one
  // The redirect target holds a valid list, so following the redirect would show up as an ok
  // answer instead of the 302 error.
  elsewhere.answer(kJobs, 200, kOneJob);
  const std::string parse = "Failed to parse jobs response: ";
  struct Case {
    const char* name;
    std::function<void()> script;
    Json args;
    Json answer;  // an "err" ending in "…" is compared up to there
  };
  // The body is captured by copy because the returned function runs later, in the loop, after this
  // call's parameter is gone.
  const auto reply = [&](std::string body) { return [&fxserver, body] { fxserver.answer(kJobs, 200, body); }; };
  const Json none = Json::object();
  const std::uint16_t closed = qbh::testing::kernel_chosen_port();
  // A single bad record fails the whole list. Records may also be arrays, read by position as
  // name, label, grades. The 2 MiB body is an otherwise valid empty list padded with spaces, so
  // only the 1048576-byte limit can refuse it. The 500 reply carries a good list, showing that the
  // status decides before the body. The port 70000 exceeds 65535 and is refused as an argument.
  const std::vector<Case> cases = {
      {"one job passed on unchanged", reply(kOneJob), none, ok(Json::parse(kOneJob))},
      {"other keys dropped, order kept",
       reply(R"([{"label":"B","grades":[],"name":"b","extra":{"x":[1]}},{"name":"a","label":"A",
                 "grades":[{"label":"g1","grade":1},{"grade":-2,"label":"g0","x":null}]}])"),
       none,
       ok(Json::parse(R"([{"name":"b","label":"B","grades":[]},{"name":"a","label":"A",
                          "grades":[{"grade":1,"label":"g1"},{"grade":-2,"label":"g0"}]}])"))},
      {"[]", reply("[]"), none, ok(Json::array())},
      {"records as arrays", reply(R"([["police","Police",[[0,"Recruit"]]]])"), none, ok(Json::parse(kOneJob))},
      {"a record array too short", reply(R"([["police","Police"]])"), none,
       err(parse + "invalid length 2, expected struct AvailableJob with 3 elements")},
      {"no grades", reply(R"([{"name":"police","label":"Police"}])"), none, err(parse + "missing field `grades`")},
      {"label null", reply(R"([{"name":"police","label":null,"grades":[]}])"), none,
       err(parse + "invalid type: null, expected a string")},
      {"grade beyond 32 bits", reply(R"([{"name":"p","label":"P","grades":[{"grade":2147483648,"label":"x"}]}])"),
       none, err(parse + "invalid value: integer `2147483648`, expected i32")},
      {"grade a fraction", reply(R"([{"name":"p","label":"P","grades":[{"grade":1.5,"label":"x"}]}])"), none,
       err(parse + "invalid type: floating point `1.5`, expected i32")},
      {"a key twice", reply(R"([{"name":"p","name":"q","label":"P","grades":[]}])"), none,
       err(parse + "duplicate field `name`")},
      {"a grade key twice", reply(R"([{"name":"p","label":"P","grades":[{"grade":1,"grade":2,"label":"x"}]}])"),
       none, err(parse + "duplicate field `grade`")},
      {"not a list", reply(R"({"jobs":[]})"), none, err(parse + "invalid type: map, expected a sequence")},
      {"not JSON", reply("<html>"), none, err(parse + "…")},
      {"too deep", reply(std::string(100, '[') + std::string(100, ']')), none, err(parse + "nested deeper than …")},
      {"a 2 MiB body", reply("[" + std::string(2U << 20U, ' ') + "]"), none,
       err(parse + "the reply is larger than 1048576 bytes")},
      {"404", [&] { fxserver.answer(kJobs, 404, "{}"); }, none, err("FiveM bridge returned status 404 Not Found")},
      {"500", [&] { fxserver.answer(kJobs, 500, kOneJob); }, none,
       err("FiveM bridge returned status 500 Internal Server Error")},
      {"a redirect is not followed",
       [&] { fxserver.redirect(kJobs, "http://127.0.0.1:" + std::to_string(elsewhere.port()) + kJobs); }, none,
       err("FiveM bridge returned status 302 Found")},
      {"fivemPort given", [] {}, {{"fivemPort", elsewhere.port()}}, ok(Json::parse(kOneJob))},
      {"fivemPort null: the configured port", reply("[]"), {{"fivemPort", nullptr}}, ok(Json::array())},
      {"nothing listening", [] {}, {{"fivemPort", closed}}, err("FiveM server not reachable: …")},
      {"fivemPort beyond 16 bits", [] {}, {{"fivemPort", 70000}},
       err("invalid args `fivemPort` for command `discord_bot_get_available_jobs`: invalid value: integer `70000`, "
           "expected u16")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets up the server's reply just before the request; cases that pass their own port, or fail
    // on the argument, need no set-up.
    c.script();
    const Json got = answer("discord_bot_get_available_jobs", c.args.dump());
    // An ok case leaves this empty, so it cannot end in the ellipsis and is compared in full.
    const std::string expected = c.answer.contains("err") ? c.answer["err"].get<std::string>() : "";
    const std::string ellipsis = "…";
    if (expected.ends_with(ellipsis)) {
      // Asserted because got is const, and indexing a const object by a missing key is undefined.
      ASSERT_TRUE(got.contains("err")) << got.dump();
      // For "FiveM server not reachable: …" the head is everything up to and including the space.
      // The ellipsis takes several bytes in UTF-8, so its size() is subtracted rather than 1.
      const std::string head = expected.substr(0, expected.size() - ellipsis.size());
      EXPECT_TRUE(got["err"].get<std::string>().starts_with(head)) << got.dump();
      // Some detail must follow the fixed prefix; the prefix alone is not enough.
      EXPECT_GT(got["err"].get<std::string>().size(), head.size()) << got.dump();
    } else {
      EXPECT_EQ(got, c.answer);
    }
  }
}

// An answer later than the bound is no answer: the server counts as not reachable.
TEST(AvailableJobs, AnAnswerAfterTheBoundIsNotReachable) {
  FakeFxServerEndpoints fxserver;
  bot::AvailableJobsLimits limits;
  // Shortened so the test stays quick; the delays and the time check below are all multiples or
  // fractions of it.
  limits.request_timeout = 300ms;
  fxserver.answer(kJobs, 200, kOneJob);
  // The reply comes after 1200 ms, four times the bound.
  fxserver.delay_answers(limits.request_timeout * 4);
  const auto started = std::chrono::steady_clock::now();
  auto jobs = bot::discord_bot_get_available_jobs(std::nullopt, limits);
  // Returning in under 900 ms proves the call gave up instead of waiting for the late reply, and
  // leaves 600 ms of slack for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, limits.request_timeout * 3);
  ASSERT_FALSE(jobs.ok());
  EXPECT_TRUE(jobs.error().starts_with("FiveM server not reachable: ")) << jobs.error();
  // Within the bound the same reply is the list.
  fxserver.delay_answers(limits.request_timeout / 6);
  auto quick = bot::discord_bot_get_available_jobs(std::nullopt, limits);
  ASSERT_TRUE(quick.ok()) << quick.error();
  EXPECT_EQ(*quick, Json::parse(kOneJob));
}

}  // namespace
