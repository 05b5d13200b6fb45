// The bridge server as the game's resource sees it, over real loopback HTTP, on a real bot database,
// with the fake Discord: the whitelist decisions of every mode, the bodies and heads it refuses, and
// the job routes with their Discord role calls.
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/bridge_client.hpp"
#include "support/bridge_fixture.hpp"
#include "support/free_port.hpp"
#include "support/log_capture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::BridgeRequest;
using testing::FakeDiscord;
using testing::FakeDiscordReply;
using testing::RawReply;

// Puts requests to a bridge on a loopback port and compares whitelist answers with the table in
// `outcome_row`. The large test resets the bridge for each row, lets the row's `prepare` script a
// Discord reply or store data, then checks the answer and how many lookups reached the fake. That
// count tells a decision made without Discord from one made by asking it. The HTTP tests send
// requests that must be refused early, so they check status codes and, where a decision could
// follow, that the fake saw no lookup.
const std::string kGuild = std::to_string(FakeDiscord::kGuildId);
const std::string kRole = std::to_string(FakeDiscord::kMemberRoleId);
// The fake has no member 42 of its own, so a lookup without a scripted reply ends as `not_member`.
const std::string kMemberRoute = "/guilds/" + kGuild + "/members/42";

using Bridge = testing::BridgeFixture;
using testing::SilentListener;
using testing::bridge_config;
using testing::quick_bridge_settings;

// The outcome table: allowed, reason ("" for the mode text itself), both texts.
struct Expected {
  bool allowed;
  std::string reason;
  std::string en;
  std::string ar;
};

// The numbers are labels shared with the test rows. Number 10 is built in `expected_answer`
// because its texts carry the denial reason; an unlisted number gives empty texts, which match no
// listed answer.
Expected outcome_row(int row) {
  switch (row) {
    case 1: return {true, "disabled", "Whitelist is disabled", "القائمة البيضاء معطلة"};
    case 2: return {false, "no_discord", "Discord account not linked", "حساب الديسكورد غير مرتبط"};
    case 3: return {true, "guild_member", "You are a server member", "أنت عضو في السيرفر"};
    case 4: return {false, "not_member", "You must join our Discord server first", "يجب الانضمام لسيرفر الديسكورد أولاً"};
    case 5: return {true, "no_role_configured", "No whitelist role configured", "لم يتم تعيين رول القائمة البيضاء"};
    case 6: return {true, "has_roles", "You have the required roles", "لديك الأدوار المطلوبة"};
    case 7: return {false, "missing_roles", "You are missing required Discord roles", "تحتاج أدوار محددة في الديسكورد"};
    case 8: return {true, "", "You are whitelisted", "أنت في القائمة البيضاء"};
    case 9: return {false, "", "Your application is pending review", "طلبك قيد المراجعة"};
    case 11:
      return {false, "", "You are not whitelisted. Use /whitelist request in Discord.",
              "أنت غير مدرج في القائمة البيضاء. استخدم /whitelist request في الديسكورد."};
    case 12: return {true, "", "Quiz passed - you are whitelisted", "اجتزت الاختبار - أنت في القائمة البيضاء"};
    case 13:
      return {false, "", "You must pass the quiz first. Use /quiz start in Discord.",
              "يجب اجتياز الاختبار أولاً. استخدم /quiz start في الديسكورد."};
    case 14: return {true, "error_failopen", "Whitelist check unavailable", "فحص القائمة البيضاء غير متاح"};
    case 15: return {true, "", "Unknown mode", "وضع غير معروف"};
    default: return {};
  }
}

// An empty reason in the table stands for the mode: row 8 under `approved` has the reason
// `approved`, row 15 under `xyz` has `xyz`. A denial stored without a reason still ends in the
// colon and blank.
Json expected_answer(int row, const std::string& mode, const std::string& deny_reason = "") {
  if (row == 10) {
    return Json{{"allowed", false}, {"reason", mode}, {"messageEn", "Your application was denied: " + deny_reason},
                {"messageAr", "تم رفض طلبك: " + deny_reason}};
  }
  const Expected e = outcome_row(row);
  return Json{{"allowed", e.allowed}, {"reason", e.reason.empty() ? mode : e.reason}, {"messageEn", e.en},
              {"messageAr", e.ar}};
}

// Null `roles` leaves the key out altogether, which is a different case from an empty array.
FakeDiscordReply member_reply(Json roles) {
  Json member = {{"user", {{"id", "42"}, {"username", "player"}}}};
  if (!roles.is_null()) member["roles"] = std::move(roles);
  return FakeDiscordReply{200, std::move(member), {}};
}

// `status` is quoted here, but the other two go in as SQL text, so a caller passes `NULL`, or
// `'x'` with its own quotes.
std::string whitelist_row(const std::string& status, const std::string& quiz_passed, const std::string& deny_reason) {
  return fmt::format(
      "INSERT INTO quillbarrow_whitelist (discord_id, status, quiz_passed, deny_reason) VALUES ('42', '{}', {}, {});",
      status, quiz_passed, deny_reason);
}

// A source that says no refuses the player; a source that cannot be read lets the player in with
// `error_failopen`. A wrong token falls on the first side: one lookup is made and the answer is
// `not_member`.
TEST(BridgeWhitelistCheck, EachModeDecidesByItsOwnSourceAndFailsOpenOnlyWhenThatSourceFails) {
  FakeDiscord fake;
  SilentListener silent;
  const std::string closed = fmt::format("http://127.0.0.1:{}/api/v10", testing::kernel_chosen_port());
  struct Row {
    std::string name;
    std::string mode;
    std::string discord_id;
    std::function<void(Bridge&)> prepare;
    int row;
    std::size_t member_calls;  // lookups the fake saw
    // "shared": one fixture for the rows that leave nothing behind; "own": a fixture of its own
    // (Discord's limits or the database changed); "closed" or "silent": Discord not answering.
    std::string fixture = "shared";
    std::string token = FakeDiscord::kDefaultToken;
    std::string deny_reason = "";
  };
  const auto nothing = [](Bridge&) {};
  // The returned function runs later, in the row loop, so it copies the status and body; only the
  // fake is held by reference, and it outlives the table.
  const auto script = [&fake](int status, Json body = nullptr) {
    return [&fake, status, body](Bridge&) { fake.script("GET", kMemberRoute, FakeDiscordReply{status, body, {}}); };
  };
  const auto answer = [&fake](FakeDiscordReply reply) {
    return [&fake, reply](Bridge&) { fake.script("GET", kMemberRoute, reply); };
  };
  const auto stored = [](std::string sql) { return [sql](Bridge& bridge) { bridge.sql(sql); }; };
  const auto no_role = [](Bridge& bridge) { bridge.state().whitelist_role_id->write(std::nullopt); };
  // Ids that are not plain positive numbers count as absent members without a lookup, so `..` or
  // `4/2` never becomes part of a path. With no role configured, `guildRoles` lets the player in
  // without asking Discord. The number 5 among the roles is passed over, so the member is refused
  // and the check does not fail open. `quiz` goes by `quiz_passed`: a denied row with 1 is let in,
  // an approved one with 0 is not. A rate limit of 30 seconds is longer than the bridge will wait,
  // so it fails open.
  const std::vector<Row> rows = {
      {"disabled, no id", "disabled", "", nothing, 1, 0},
      {"approved, no id", "approved", "", nothing, 2, 0},
      {"unknown mode, no id", "xyz", "", nothing, 2, 0},
      {"member found", "guildMember", "42", answer(member_reply(Json::array())), 3, 1},
      {"not a member", "guildMember", "42", nothing, 4, 1},
      {"bad token", "guildMember", "42", nothing, 4, 1, "own", "wrong-token"},
      {"Discord failing", "guildMember", "42", script(503, {{"message", "upstream"}, {"code", 0}}), 14, 1},
      {"rate limit past the bound", "guildMember", "42", [&fake](Bridge&) { fake.rate_limit_next(30s, false, 4); },
       14, 1, "own"},
      {"no listener", "guildMember", "42", nothing, 14, 0, "closed"},
      {"Discord hanging", "guildMember", "42", nothing, 14, 0, "silent"},
      {"dot-dot id", "guildMember", "..", nothing, 4, 0},
      {"id with a slash", "guildMember", "4/2", nothing, 4, 0},
      {"encoded dot", "guildMember", "%2e", nothing, 4, 0},
      {"id with a blank", "guildMember", " 42", nothing, 4, 0},
      {"id with a plus", "guildMember", "+42", nothing, 4, 0},
      {"id zero", "guildMember", "0", nothing, 4, 0},
      {"role unset", "guildRoles", "42", no_role, 5, 0},
      {"holds the role", "guildRoles", "42", answer(member_reply(Json::array({"1", kRole}))), 6, 1},
      {"lacks the role", "guildRoles", "42", answer(member_reply(Json::array({"1", 5}))), 7, 1},
      {"no roles member", "guildRoles", "42", answer(member_reply(nullptr)), 7, 1},
      {"not in the guild", "guildRoles", "42", nothing, 7, 1},
      {"role mode, dot-dot id", "guildRoles", "..", nothing, 7, 0},
      {"member data not JSON", "guildRoles", "42",
       [&fake](Bridge&) {
         fake.script("GET", kMemberRoute, FakeDiscordReply{200, nullptr, {{"Content-Type", "text/plain"}}});
       },
       14, 1},
      {"approved", "approved", "42", stored(whitelist_row("approved", "0", "NULL")), 8, 0},
      {"pending", "approved", "42", stored(whitelist_row("pending", "0", "NULL")), 9, 0},
      {"denied with reason", "approved", "42", stored(whitelist_row("denied", "0", "'x'")), 10, 0, "shared",
       FakeDiscord::kDefaultToken, "x"},
      {"denied without reason", "approved", "42", stored(whitelist_row("denied", "0", "NULL")), 10, 0},
      {"no application", "approved", "42", nothing, 11, 0},
      {"database failing", "approved", "42", stored("DROP TABLE quillbarrow_whitelist;"), 14, 0, "own"},
      {"quiz passed, denied", "quiz", "42", stored(whitelist_row("denied", "1", "NULL")), 12, 0},
      {"quiz not passed", "quiz", "42", stored(whitelist_row("approved", "0", "NULL")), 13, 0},
      {"quiz, no row", "quiz", "42", nothing, 13, 0},
      {"unknown mode", "xyz", "42", nothing, 15, 0},
  };
  Bridge shared(fake.api_url());
  for (const auto& row : rows) {
    std::optional<Bridge> own;
    if (row.fixture != "shared") {
      const std::string api = row.fixture == "closed" ? closed : row.fixture == "silent" ? silent.api_url() : fake.api_url();
      own.emplace(api, bridge_config(row.mode), row.token);
    }
    Bridge& bridge = own ? *own : shared;
    bridge.set_mode(row.mode);
    // Puts back what an earlier row may have changed: `no_role` clears the role, and `stored` can
    // leave a row for id 42. It must come before `prepare`, whose work it would otherwise undo.
    bridge.state().whitelist_role_id->write(kRole);
    bridge.sql("DELETE FROM quillbarrow_whitelist;");
    row.prepare(bridge);
    // The fake gathers requests over all rows, so only the difference belongs to this one.
    const std::size_t before = fake.requests_to("GET", "/guilds/").size();
    EXPECT_EQ(bridge.check_id(row.discord_id), expected_answer(row.row, row.mode, row.deny_reason)) << row.name;
    EXPECT_EQ(fake.requests_to("GET", "/guilds/").size() - before, row.member_calls) << row.name;
    // The scripts a row did not use must not leak into the next one.
    fake.rate_limit_next(0ms, false, 0);
  }
  // The lookup carries the token, and the id only as its own path segment.
  const auto lookups = fake.requests_to("GET", kMemberRoute);
  ASSERT_FALSE(lookups.empty());
  EXPECT_EQ(lookups.front().header("Authorization"), "Bot " + std::string(FakeDiscord::kDefaultToken));
  EXPECT_EQ(lookups.front().target, "/api/v10" + kMemberRoute);
}

// One bridge answers three checks while its mode changes, so the mode must be read at each check
// and not kept from the start.
TEST(BridgeWhitelistCheck, AnswersWithTheModeOfTheMomentAndReadsTheAlias) {
  FakeDiscord fake;
  Bridge bridge(fake.api_url(), bridge_config("approved"));
  bridge.sql(whitelist_row("approved", "0", "NULL"));
  EXPECT_EQ(bridge.check(Json{{"discordId", "42"}}), expected_answer(8, "approved"));
  // As the configuration commands write it while the bot runs.
  bridge.set_mode("quiz");
  EXPECT_EQ(bridge.check_id("42"), expected_answer(13, "quiz"));
  bridge.set_mode("disabled");
  // `disabled` is decided before the id is looked at: the empty id gives row 1, where another mode
  // would give row 2. Unknown keys are ignored.
  EXPECT_EQ(bridge.check(Json{{"discord_id", ""}, {"other", 1}}), expected_answer(1, "disabled"));
}

// Four lookups against a server that never answers exceed the two handler threads, so a health
// check that needed one of those threads would have to wait for them.
TEST(BridgeWhitelistCheck, TheHealthCheckAnswersWhileLookupsHang) {
  SilentListener silent;
  BridgeSettings settings = quick_bridge_settings();
  // Both limits are well above the 300 ms pause below, so the lookups are still waiting when the
  // health check is sent.
  settings.discord.request_timeout = 1500ms;
  settings.discord.call_deadline = 1500ms;
  settings.server.handler_threads = 2;
  Bridge bridge(silent.api_url(), bridge_config("guildMember"), FakeDiscord::kDefaultToken, settings);
  std::atomic<int> answered{0};
  std::vector<std::thread> checks;
  for (int i = 0; i < 4; ++i) {
    checks.emplace_back([&] {
      EXPECT_EQ(bridge.check_id("42"), expected_answer(14, "guildMember"));
      ++answered;
    });
  }
  std::this_thread::sleep_for(300ms);
  const RawReply health = testing::bridge_call(bridge.port(), BridgeRequest{});
  EXPECT_EQ(answered.load(), 0) << "the lookups were meant to be still waiting";
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
  // The threads use locals of this test by reference, and destroying one that is still joinable
  // ends the program.
  for (auto& check : checks) check.join();
}

// The mode is `guildMember`, so a body that got through to the decision could show up as a lookup;
// the last check wants none.
TEST(BridgeHttp, BodiesOfTheWrongKindAreRefusedBeforeAnyDecision) {
  FakeDiscord fake;
  Bridge bridge(fake.api_url(), bridge_config("guildMember"));
  // 40 opening and 40 closing brackets are well-formed JSON, so only the depth can be the reason
  // for the refusal.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "[";
  for (int i = 0; i < 40; ++i) deep += "]";
  struct Row {
    std::string name;
    std::optional<std::string> body;
    std::optional<std::string> type;
    int status;
    std::string text;  // the start of the plain-text answer
  };
  // 70 * 1024 = 71680 digits, plus the text around them. The JSON is valid, so the 413 is for its
  // size alone.
  const std::string too_large = R"({"discord_id":")" + std::string(70 * 1024, '1') + "\"}";
  // Broken or too deep JSON is 400, while JSON of the wrong shape is 422. The alias and the main
  // key are one field, so sending both is a duplicate. A charset after the type is accepted: that
  // row gets past the type check and fails on its repeated key.
  const Row rows[] = {
      {"no type", R"({"discord_id":"42"})", std::nullopt, 415, "Expected request with `Content-Type: application/json`"},
      {"text type", R"({"discord_id":"42"})", "text/plain", 415, "Expected request with"},
      {"not JSON", "{", "application/json", 400, "Failed to parse the request body as JSON"},
      {"nested too deep", deep, "application/json", 400, "Failed to parse the request body as JSON"},
      {"empty object", "{}", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: missing field `discord_id`"},
      {"a number", "5", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: invalid type: integer `5`"},
      {"number id", R"({"discord_id":42})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: invalid type: integer `42`, expected a string"},
      {"both keys", R"({"discord_id":"42","discordId":"43"})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `discord_id`"},
      {"key twice", R"({"discord_id":"42","discord_id":"43"})", "application/json; charset=utf-8", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `discord_id`"},
      {"70 KiB", too_large, "application/json", 413, "Failed to buffer the request body"},
  };
  for (const auto& row : rows) {
    BridgeRequest request;
    request.method = "POST";
    request.target = "/whitelist/check";
    request.body = row.body;
    request.content_type = row.type;
    const RawReply reply = testing::bridge_call(bridge.port(), request);
    EXPECT_EQ(reply.status, row.status) << row.name;
    EXPECT_TRUE(reply.body.starts_with(row.text)) << row.name << ": " << reply.body;
  }
  EXPECT_TRUE(fake.requests_to("GET", "/guilds/").empty());
}

TEST(BridgeHttp, OnlyLocalClientsWithoutABrowsersHeadersAreServed) {
  FakeDiscord fake;
  Bridge bridge(fake.api_url());
  const std::string port = std::to_string(bridge.port());
  struct Row {
    std::string name;
    std::optional<std::string> host;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // The host must carry this bridge's own port, so the bare address and port 1 are both refused.
  // The value of a browser header makes no difference: `null` and `same-origin` are refused as
  // well.
  const Row rows[] = {
      {"127.0.0.1", std::nullopt, {}, 200},
      {"localhost", "localhost:" + port, {}, 200},
      {"localhost in capitals", "LOCALHOST:" + port, {}, 200},
      {"rebound name", "evil.example:" + port, {}, 403},
      {"loopback without port", "127.0.0.1", {}, 403},
      {"another port", "127.0.0.1:1", {}, 403},
      {"no host", "", {}, 403},
      {"an origin", std::nullopt, {{"Origin", "http://evil.example"}}, 403},
      {"a null origin", std::nullopt, {{"Origin", "null"}}, 403},
      {"fetch metadata", std::nullopt, {{"Sec-Fetch-Site", "same-origin"}}, 403},
  };
  for (const auto& row : rows) {
    for (const char* target : {"/health", "/pending-jobs"}) {
      BridgeRequest request;
      request.target = target;
      request.host = row.host;
      request.headers = row.headers;
      const RawReply reply = testing::bridge_call(bridge.port(), request);
      EXPECT_EQ(reply.status, row.status) << row.name << " " << target;
      // Without these fields a browser does not let a page of another origin read the answer.
      for (const auto& [name, value] : reply.fields) {
        EXPECT_FALSE(name.starts_with("access-control-")) << row.name;
      }
    }
  }
  // A refused check never reaches Discord.
  BridgeRequest check;
  check.method = "POST";
  check.target = "/whitelist/check";
  check.body = R"({"discord_id":"42"})";
  check.headers = {{"Origin", "http://evil.example"}};
  // In this mode a check that got through would look up member 42, so an empty list means the
  // refusal came first.
  bridge.set_mode("guildMember");
  EXPECT_EQ(testing::bridge_call(bridge.port(), check).status, 403);
  EXPECT_TRUE(fake.requests_to("GET", "/guilds/").empty());
}

TEST(BridgeHttp, UnknownPathsAndMethodsAreRefusedByTheRouteTable) {
  FakeDiscord fake;
  Bridge bridge(fake.api_url());
  struct Row {
    std::string method;
    std::string target;
    int status;
    std::string allow;
  };
  // A known path with the wrong method gives 405 and lists the methods it takes; an unknown path
  // gives 404. `/pending-jobs/1` is no route by itself, although `/pending-jobs/1/complete` is.
  const Row rows[] = {
      {"GET", "/", 404, ""},
      {"GET", "/whitelist", 404, ""},
      {"GET", "/pending-jobs/1", 404, ""},
      {"GET", "/whitelist/check", 405, "POST"},
      {"POST", "/health", 405, "GET, HEAD"},
      {"DELETE", "/pending-jobs", 405, "GET, HEAD"},
      {"GET", "/pending-jobs/1/complete", 405, "POST"},
      {"HEAD", "/health", 200, ""},
  };
  for (const auto& row : rows) {
    BridgeRequest request;
    request.method = row.method;
    request.target = row.target;
    const RawReply reply = testing::bridge_call(bridge.port(), request);
    EXPECT_EQ(reply.status, row.status) << row.method << " " << row.target;
    EXPECT_EQ(reply.header("allow"), row.allow) << row.method << " " << row.target;
  }
}

}  // namespace
}  // namespace qbh::discord_bot
