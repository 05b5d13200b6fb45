// Job synchronisation through the bridge, as the game's resource drives it over loopback: pending
// actions in the order they were made, their completion, and job changes becoming Discord role calls
// that the bot's member update handler can recognise as the bridge's own.
#include "discord/snowflake.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/bridge_client.hpp"
#include "support/bridge_fixture.hpp"
#include "support/log_capture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::BridgeFixture;
using testing::BridgeRequest;
using testing::FakeDiscord;
using testing::FakeDiscordReply;
using testing::RawReply;

// Sends HTTP requests to a bridge that BridgeFixture starts on a loopback port, then checks the
// reply, the rows left in the bot database and the role calls FakeDiscord recorded. The database
// is seeded through `sql` before the request, because the bridge takes pending actions and role
// mappings from it. `complete` and `pending` wrap the two routes of the job queue, while
// `job_change` builds a `/job-changed` body and `role_calls` reads back its effect. The last test
// needs no server and drives `OwnRoleChanges` directly.
const std::string kGuild = std::to_string(FakeDiscord::kGuildId);
const std::string kMember = std::to_string(FakeDiscord::kMemberUserId);
// The grade names hold for police only; ems grade 0 maps to this role as well. kMappings spells
// the ids out as literals, so they must stay equal to the FakeDiscord constants.
const std::string kGradeZeroRole = std::to_string(FakeDiscord::kMemberRoleId);
const std::string kGradeOneRole = std::to_string(FakeDiscord::kStaffRoleId);
const std::string kOtherRole = std::to_string(FakeDiscord::kBotRoleId);

std::string role_route(const std::string& role) { return "/guilds/" + kGuild + "/members/" + kMember + "/roles/" + role; }

// "police" grade 0 and 1 have a role each; "ems" grade 0 has two.
constexpr const char* kMappings =
    "INSERT INTO quillbarrow_role_job_mappings (discord_role_id, job_name, job_grade) VALUES "
    "('900000000000000021', 'police', 0), ('900000000000000020', 'police', 1), "
    "('900000000000000022', 'ems', 0), ('900000000000000021', 'ems', 0);";

std::string job_change(const std::string& old_job, const std::string& new_job, int grade,
                       const std::string& id = kMember) {
  return Json{{"discord_id", id}, {"old_job", old_job}, {"new_job", new_job}, {"new_grade", grade}}.dump();
}

// The role calls the fake saw, as "PUT <role>" / "DELETE <role>", in order.
std::vector<std::string> role_calls(const FakeDiscord& fake) {
  std::vector<std::string> calls;
  for (const auto& request : fake.requests()) {
    if (request.route.find("/roles/") == std::string::npos) continue;
    calls.push_back(request.method + " " + request.segments.back());
  }
  return calls;
}

// `id` goes into the path as it is, so a caller must percent-encode it. Without a `type` the
// request has no content type, which the bridge answers with 415.
RawReply complete(std::uint16_t port, const std::string& id, const std::optional<std::string>& body,
                  const std::optional<std::string>& type = std::string("application/json")) {
  BridgeRequest request;
  request.method = "POST";
  request.target = "/pending-jobs/" + id + "/complete";
  request.body = body.value_or("");
  request.content_type = type;
  return testing::bridge_call(port, request);
}

Json pending(std::uint16_t port) {
  const RawReply reply = testing::bridge_call(port, BridgeRequest{.target = "/pending-jobs"});
  EXPECT_EQ(reply.status, 200);
  return Json::parse(reply.body, nullptr, false);
}

// Rows go in as 30, 11, 12 and must come back as 11, 12, 30. Ids 11 and 12 share a created_at, so
// the id settles their order; swapped, the game would remove police grade 1 before adding it and
// the player would keep the job.
TEST(BridgeJobs, PendingActionsComeOldestFirstAndInTheOrderMadeWithinOneSecond) {
  FakeDiscord fake;
  BridgeFixture bridge(fake.api_url());
  EXPECT_EQ(pending(bridge.port()), Json::array());
  // An add and a remove of the same second, a later one, and a completed one that is not sent.
  bridge.sql(
      "INSERT INTO quillbarrow_pending_job_actions (id, discord_id, action, job_name, job_grade, created_at) VALUES "
      "(30, '42', 'add', 'police', 2, '2026-01-01 10:00:01'),"
      "(11, '42', 'add', 'police', 1, '2026-01-01 10:00:00'),"
      "(12, '42', 'remove', 'police', 1, '2026-01-01 10:00:00');"
      "INSERT INTO quillbarrow_pending_job_actions (id, discord_id, action, job_name, job_grade, status) VALUES "
      "(5, '42', 'add', 'ems', 0, 'completed');");
  const Json actions = pending(bridge.port());
  ASSERT_EQ(actions.size(), 3U);
  EXPECT_EQ(actions[0]["id"], 11);
  EXPECT_EQ(actions[1]["id"], 12);
  EXPECT_EQ(actions[2]["id"], 30);
  // The dumped text pins the key order and the two ways of sending an unset column:
  // `error_message` is null, `completed_at` an empty string.
  EXPECT_EQ(actions[0].dump(),
            R"({"id":11,"discord_id":"42","action":"add","job_name":"police","job_grade":1,"status":"pending",)"
            R"("error_message":null,"created_at":"2026-01-01 10:00:00","completed_at":""})");
  // A poll changes nothing: the same rows come again until completed.
  EXPECT_EQ(pending(bridge.port()), actions);

  testing::LogCapture logs;
  bridge.sql("DROP TABLE quillbarrow_pending_job_actions;");
  // `pending` also expects status 200, so a failed read looks like an empty queue to the game and
  // shows only in the log.
  EXPECT_EQ(pending(bridge.port()), Json::array());
  EXPECT_TRUE(logs.contains("Failed to get pending jobs: Failed to get pending job actions: ")) << logs.text();
}

// Ids 1 to 3 take accepted completions. The five refused bodies all go to id 4, so its row staying
// pending shows that a refusal writes nothing.
TEST(BridgeJobs, CompletionStoresTheOutcomeAndRefusesBadIdsAndBodies) {
  FakeDiscord fake;
  BridgeFixture bridge(fake.api_url());
  bridge.sql(
      "INSERT INTO quillbarrow_pending_job_actions (id, discord_id, action, job_name, job_grade) VALUES "
      "(1, '42', 'add', 'police', 0), (2, '42', 'add', 'police', 0), (3, '42', 'add', 'police', 0),"
      "(4, '42', 'add', 'police', 0);");
  struct Row {
    std::string name;
    std::string id;
    std::optional<std::string> body;
    std::optional<std::string> type;
    int status;
    std::string text;  // the start of the answer's body
  };
  const std::optional<std::string> json = std::string("application/json");
  // A null `error` counts as no error and completes the action, while an empty string counts as
  // one and fails it. Id 99 matches no row and still gets 200. 2147483648 is one more than a
  // signed 32-bit integer can hold, so the path is refused rather than the id wrapped.
  const Row rows[] = {
      {"empty object", "1", "{}", json, 200, ""},
      {"null error", "2", R"({"error":null,"other":1})", json, 200, ""},
      {"empty error", "3", R"({"error":""})", json, 200, ""},
      {"unknown id", "99", R"({"error":"gone"})", json, 200, ""},
      {"no type", "4", "{}", std::nullopt, 415, "Expected request with `Content-Type: application/json`"},
      {"error twice", "4", R"({"error":"a","error":"b"})", json, 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `error`"},
      {"error a number", "4", R"({"error":5})", json, 422, "Failed to deserialize the JSON body"},
      {"not an object", "4", "[]", json, 422, "Failed to deserialize the JSON body"},
      {"not JSON", "4", "{", json, 400, "Failed to parse the request body as JSON"},
      {"letters", "abc", "{}", json, 400, "Invalid URL: "},
      {"past 32 bits", "2147483648", "{}", json, 400, "Invalid URL: "},
      {"empty id", "%20", "{}", json, 400, "Invalid URL: "},
  };
  for (const auto& row : rows) {
    const RawReply reply = complete(bridge.port(), row.id, row.body, row.type);
    EXPECT_EQ(reply.status, row.status) << row.name;
    EXPECT_TRUE(reply.body.starts_with(row.text)) << row.name << ": " << reply.body;
    // Every text starts with an empty string, so the check above proves nothing for these rows;
    // their body must be empty.
    if (row.text.empty()) {
      EXPECT_EQ(reply.body, "") << row.name;
    }
  }
  // Reducing `completed_at` to a flag keeps the clock out of the comparison, and ORDER BY fixes
  // the row order.
  const Json stored = bridge.rows("SELECT id, status, error_message, completed_at IS NOT NULL AS done "
                                  "FROM quillbarrow_pending_job_actions ORDER BY id");
  EXPECT_EQ(stored, Json::parse(R"([{"id":1,"status":"completed","error_message":null,"done":1},
                                   {"id":2,"status":"completed","error_message":null,"done":1},
                                   {"id":3,"status":"failed","error_message":"","done":1},
                                   {"id":4,"status":"pending","error_message":null,"done":0}])"));
  EXPECT_EQ(pending(bridge.port()).size(), 1U);

  // A second completion overwrites the first.
  EXPECT_EQ(complete(bridge.port(), "1", R"({"error":"no such job"})").status, 200);
  EXPECT_EQ(bridge.rows("SELECT status, error_message FROM quillbarrow_pending_job_actions WHERE id = 1"),
            Json::parse(R"([{"status":"failed","error_message":"no such job"}])"));

  testing::LogCapture logs;
  bridge.sql("DROP TABLE quillbarrow_pending_job_actions;");
  // Unlike the poll, a completion that cannot be stored is answered with 500, so the game can tell
  // that the outcome was not kept.
  EXPECT_EQ(complete(bridge.port(), "4", "{}").status, 500);
  EXPECT_TRUE(logs.contains("Failed to complete pending job 4: Failed to complete pending job action: ")) << logs.text();
}

// The roles to remove are those of every grade of the old job, less those the new job and grade
// also give. All roles of the new grade are then added, including one that was kept.
TEST(BridgeJobs, AJobChangeRemovesTheOldJobsRolesAndAddsTheNewGradesOnes) {
  struct Row {
    std::string name;
    std::string body;
    // Compared in order: removals come first, and the roles of one job follow the order of
    // kMappings.
    std::vector<std::string> calls;
  };
  // From police to ems grade 0, the grade-zero role is in both sets, so only the grade-one role is
  // deleted, and both ems roles are put. Police grade 7 has no mapping, so leaving ems for it only
  // deletes. An id that starts with `../` makes no role call, which keeps it out of the request
  // path.
  const Row rows[] = {
      {"unmapped old job", job_change("unemployed", "police", 1), {"PUT " + kGradeOneRole}},
      // The grade-1 role stays; taking it and giving it back would make the member flicker.
      {"same job, new grade", job_change("police", "police", 1), {"DELETE " + kGradeZeroRole, "PUT " + kGradeOneRole}},
      {"other job", job_change("police", "ems", 0),
       {"DELETE " + kGradeOneRole, "PUT " + kOtherRole, "PUT " + kGradeZeroRole}},
      {"unmapped new grade", job_change("ems", "police", 7), {"DELETE " + kOtherRole, "DELETE " + kGradeZeroRole}},
      {"not a user id", job_change("police", "ems", 0, "../" + kMember), {}},
      {"extra keys", R"({"discord_id":")" + kMember + R"(","old_job":"x","new_job":"police","new_grade":0,"more":[]})",
       {"PUT " + kGradeZeroRole}},
  };
  for (const auto& row : rows) {
    FakeDiscord fake;
    BridgeFixture bridge(fake.api_url());
    bridge.sql(kMappings);
    const RawReply reply = testing::bridge_post(bridge.port(), "/job-changed", row.body);
    EXPECT_EQ(reply.status, 200) << row.name;
    EXPECT_EQ(reply.body, "") << row.name;
    EXPECT_EQ(role_calls(fake), row.calls) << row.name;
    for (const auto& request : fake.requests()) {
      EXPECT_EQ(request.header("Authorization"), "Bot " + std::string(FakeDiscord::kDefaultToken)) << row.name;
    }
  }
}

// Of the two ems roles the first is refused, so the PUT that follows shows that the bridge goes on
// after a failure.
TEST(BridgeJobs, ARefusedRoleIsLoggedAndTheOthersStillChange) {
  FakeDiscord fake;
  BridgeFixture bridge(fake.api_url());
  bridge.sql(kMappings);
  fake.script("PUT", role_route(kOtherRole),
              FakeDiscordReply{403, {{"message", "Missing Permissions"}, {"code", 50013}}, {}});
  testing::LogCapture logs;
  EXPECT_EQ(testing::bridge_post(bridge.port(), "/job-changed", job_change("none", "ems", 0)).status, 200);
  EXPECT_EQ(role_calls(fake), (std::vector<std::string>{"PUT " + kOtherRole, "PUT " + kGradeZeroRole}));
  EXPECT_TRUE(logs.contains("Failed to add Discord role " + kOtherRole + ": Discord API returned 403")) << logs.text();
  EXPECT_EQ(fake.member(FakeDiscord::kMemberUserId)["roles"], Json::array({kGradeZeroRole}));

  // The granted role's member update is the bridge's own, once; the refused one made none.
  auto& own = *bridge.state().own_role_changes;
  const discord::Snowflake member(FakeDiscord::kMemberUserId);
  // `take` uses up the record it finds, so the second call is false. Nothing may remain for the
  // refused role, or a later change of it by someone else would pass as the bridge's own.
  EXPECT_TRUE(own.take(member, discord::Snowflake(FakeDiscord::kMemberRoleId), RoleDirection::add));
  EXPECT_FALSE(own.take(member, discord::Snowflake(FakeDiscord::kMemberRoleId), RoleDirection::add));
  EXPECT_FALSE(own.take(member, discord::Snowflake(FakeDiscord::kBotRoleId), RoleDirection::add));
  EXPECT_EQ(own.size(), 0U);
}

// A missing token or guild id means no Discord call, yet the game still gets 200. The mappings are
// loaded in each case, so the absent calls are not due to an empty table.
TEST(BridgeJobs, NoCallWithoutATokenOrGuildAndBadBodiesAreRefused) {
  FakeDiscord fake;
  {
    BridgeFixture bridge(fake.api_url(), testing::bridge_config("disabled"), "");
    bridge.sql(kMappings);
    EXPECT_EQ(testing::bridge_post(bridge.port(), "/job-changed", job_change("police", "ems", 0)).status, 200);
  }
  {
    auto config = testing::bridge_config("disabled");
    config.guild_id = "";
    BridgeFixture bridge(fake.api_url(), config);
    bridge.sql(kMappings);
    EXPECT_EQ(testing::bridge_post(bridge.port(), "/job-changed", job_change("police", "ems", 0)).status, 200);
  }
  EXPECT_TRUE(role_calls(fake).empty());

  BridgeFixture bridge(fake.api_url());
  bridge.sql(kMappings);
  struct Row {
    std::string name;
    std::string body;
    std::string text;
  };
  // The camel-case spelling that `/whitelist/check` takes is not accepted here. A grade must be a
  // whole number of at most 2147483647, and a repeated key is refused rather than letting one
  // value win.
  const Row rows[] = {
      {"camel-case id", R"({"discordId":"1","old_job":"a","new_job":"b","new_grade":0})", "missing field `discord_id`"},
      {"no grade", R"({"discord_id":"1","old_job":"a","new_job":"b"})", "missing field `new_grade`"},
      {"fraction", R"({"discord_id":"1","old_job":"a","new_job":"b","new_grade":1.5})", "invalid type: floating point"},
      {"past 32 bits", R"({"discord_id":"1","old_job":"a","new_job":"b","new_grade":2147483648})", "invalid value"},
      {"job a number", R"({"discord_id":"1","old_job":1,"new_job":"b","new_grade":0})", "invalid type: integer `1`"},
      {"grade twice", R"({"discord_id":"1","old_job":"a","new_job":"b","new_grade":0,"new_grade":1})",
       "duplicate field `new_grade`"},
  };
  for (const auto& row : rows) {
    const RawReply reply = testing::bridge_post(bridge.port(), "/job-changed", row.body);
    EXPECT_EQ(reply.status, 422) << row.name;
    EXPECT_EQ(reply.body.find("Failed to deserialize the JSON body into the target type: " + row.text), 0U)
        << row.name << ": " << reply.body;
  }
  EXPECT_TRUE(role_calls(fake).empty());
}

TEST(BridgeOwnRoleChanges, AChangeCountsAsTheBridgesOwnOnceAndOnlyWithinTheWindow) {
  OwnRoleChanges own(50ms);
  const discord::Snowflake member(1), role(2);
  // Equal changes are counted, not merged: two takes succeed and the third does not. The tries
  // with another direction or member in between use up neither record.
  own.record(member, role, RoleDirection::add);
  own.record(member, role, RoleDirection::add);
  EXPECT_FALSE(own.take(member, role, RoleDirection::remove));
  EXPECT_FALSE(own.take(discord::Snowflake(3), role, RoleDirection::add));
  EXPECT_TRUE(own.take(member, role, RoleDirection::add));
  EXPECT_TRUE(own.take(member, role, RoleDirection::add));
  EXPECT_FALSE(own.take(member, role, RoleDirection::add));
  own.record(member, role, RoleDirection::remove);
  // More than twice the 50 ms window, so the record has surely expired. The takes above rely on
  // running within 50 ms of their records.
  std::this_thread::sleep_for(120ms);
  EXPECT_FALSE(own.take(member, role, RoleDirection::remove));
  // An expired record must not stay behind, or the store would grow with each change whose update
  // never came.
  EXPECT_EQ(own.size(), 0U);
}

}  // namespace
}  // namespace qbh::discord_bot
