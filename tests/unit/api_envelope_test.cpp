// How relay replies become answers: the envelope and its error object, read strictly; the payload
// records' own rules; the commands that read the status alone; the token refresh that reads every
// status's body; and the time limits on the head and on the body.
#include "relay/api_response.hpp"
#include "relay/resource_bundles.hpp"
#include "support/relay_api.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace qbh {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::Outcome;
using testing::RelayApiHarness;

// Starts the error for a reply whose head arrived but whose body gave no usable answer: bad JSON,
// a broken record rule, or a body that came too late or was too large. Cases compare only this
// prefix where the exact wording after it does not matter, and the whole text where it does.
constexpr const char* kParseFailed = "Failed to parse response: ";
// Expected when not even the head arrives within the limit. Once the head is in, a late body is
// reported under kParseFailed instead.
constexpr const char* kNetworkError = "Network error: ";
// Given to the harness by the tests with slow replies. A call that runs into the limit takes this
// long, so it is kept short.
constexpr auto kShortLimit = 400ms;
// Delay for the part of a reply that must miss the limit: 3 s against 400 ms leaves a wide margin
// on a busy machine. The first test also uses it as the upper bound on how long one call may take.
constexpr auto kLongPastTheLimit = 3s;

// The serverId ends up in the request path, so it has to agree with the "/servers/srv-1" routes
// that the tests script.
const Json kGetServerArgs = Json{{"accessToken", "t"}, {"serverId", "srv-1"}};

// Both arguments are pasted in as raw JSON. `max_players` gets no quotes of its own, so a case can
// pass 32.5, 1e2 or a quoted "8"; `extra` has to bring its leading comma, as in `, "name":
// "again"`.
std::string server_json(const std::string& extra = "", const std::string& max_players = "8") {
  return R"({"id": "srv-1", "name": "n", "subdomain": "s", "maxPlayers": )" + max_players +
         R"(, "status": "offline", "createdAt": "c", "updatedAt": "u")" + extra + "}";
}

// What the command returns for good_envelope(). The reply leaves out serverPath, description and
// artifactVersion, yet the answer carries them as null: an absent optional member is written out,
// not dropped.
Json server_answer() {
  return Json::parse(R"({"server": {"id": "srv-1", "name": "n", "subdomain": "s", "serverPath": null,
    "description": null, "artifactVersion": null, "maxPlayers": 8, "status": "offline", "createdAt": "c",
    "updatedAt": "u"}})");
}

// 159 bytes with the default server. The time and size tests depend on it being this small, so a
// longer record changes their sums.
std::string good_envelope() { return R"({"success": true, "data": {"server": )" + server_json() + "}}"; }

// Starts from a JSON reply and replaces only the status, so a case can pair any status with any
// text, even one that is not JSON.
FakeAnswer body(int status, std::string text) {
  FakeAnswer answer = FakeAnswer::json(std::move(text));
  answer.status = status;
  return answer;
}

// One row of a table test. `name` goes into SCOPED_TRACE, which is how a failure inside the loop
// tells which row it came from.
struct ReplyCase {
  std::string name;
  FakeAnswer reply;
  Outcome outcome;
};

// Pins the order in which a reply is judged. A 426 or 401 settles the call from the status alone;
// with any other status the body decides, so a 500 with a good envelope succeeds and an HTML 404
// fails as unreadable. After that `success` picks the branch: true needs `data`, false yields an
// error text.
TEST(RelayEnvelope, RepliesBecomeAnswersOrErrorTexts) {
  // The body would be a valid success if it were read, and it comes 3 s late against a 400 ms
  // limit. Reading it would give an answer or a parse failure, so the expected UPGRADE_REQUIRED
  // can come only from the status.
  FakeAnswer never_ending_upgrade = body(426, good_envelope());
  never_ending_upgrade.body_delay = kLongPastTheLimit;
  FakeAnswer never_ending_unauthorized = body(401, good_envelope());
  never_ending_unauthorized.body_delay = kLongPastTheLimit;

  // For `success: false` the text is messageAr, then message, then the command's own fallback.
  // Null counts as absent, but an empty messageAr is still chosen. Data is decoded even on
  // failure, so `"server": 5` turns a refusal into a parse failure, while good data beside a
  // refusal is ignored. A member that is read may appear once only; unknown members are dropped,
  // even when repeated. The 300 nested arrays sit in an unknown member and still fail, so the
  // depth limit holds for the whole text.
  const std::vector<ReplyCase> cases{
      {"426 with any body", body(426, "<html>upgrade</html>"), Outcome::fails("UPGRADE_REQUIRED")},
      {"426 body never read", never_ending_upgrade, Outcome::fails("UPGRADE_REQUIRED")},
      {"401 with a good body", body(401, good_envelope()), Outcome::fails("UNAUTHORIZED")},
      {"401 body never read", never_ending_unauthorized, Outcome::fails("UNAUTHORIZED")},
      {"500 with a good body", body(500, good_envelope()), Outcome::ok(server_answer())},
      {"HTML 404", FakeAnswer::text(404, "<html><body>Not Found</body></html>", "text/html"),
       Outcome::fails_with_prefix(kParseFailed)},
      {"empty 204", FakeAnswer::no_content(), Outcome::fails_with_prefix(kParseFailed)},
      {"white space around the object", body(200, "\n  " + good_envelope() + " \r\n\t"), Outcome::ok(server_answer())},
      {"text after the object", body(200, good_envelope() + " x"), Outcome::fails_with_prefix(kParseFailed)},
      {"success false with Arabic and English",
       body(200, R"({"success": false, "error": {"code": "E", "message": "Server gone", "messageAr": "ذهب"}})"),
       Outcome::fails("ذهب")},
      {"success false with English only",
       body(200, R"({"success": false, "error": {"code": "E", "message": "Server gone"}})"),
       Outcome::fails("Server gone")},
      {"success false with messageAr null",
       body(200, R"({"success": false, "error": {"code": "E", "message": "Server gone", "messageAr": null}})"),
       Outcome::fails("Server gone")},
      {"empty messageAr is the text", body(200, R"({"success": false, "error": {"code": "E", "message": "m", "messageAr": ""}})"),
       Outcome::fails("")},
      {"success false without error", body(200, R"({"success": false})"), Outcome::fails("فشل في جلب السيرفر")},
      {"success false with error null", body(403, R"({"success": false, "error": null, "data": null})"),
       Outcome::fails("فشل في جلب السيرفر")},
      {"success false ignores good data",
       body(200, R"({"success": false, "data": {"server": )" + server_json() + "}}"),
       Outcome::fails("فشل في جلب السيرفر")},
      {"success false with broken data", body(200, R"({"success": false, "data": {"server": 5}})"),
       Outcome::fails_with_prefix(kParseFailed)},
      {"success true ignores the error",
       body(200, R"({"success": true, "error": {"code": "E", "message": "m"}, "data": {"server": )" + server_json() +
                     "}}"),
       Outcome::ok(server_answer())},
      {"error without code", body(200, R"({"success": false, "error": {"message": "m"}})"),
       Outcome::fails_with_prefix(kParseFailed)},
      {"error code not text", body(200, R"({"success": false, "error": {"code": 7, "message": "m"}})"),
       Outcome::fails_with_prefix(kParseFailed)},
      {"data null", body(200, R"({"success": true, "data": null})"), Outcome::fails("No data in response")},
      {"data absent", body(200, R"({"success": true})"), Outcome::fails("No data in response")},
      {"no success", body(200, R"({"data": {"server": )" + server_json() + "}}"),
       Outcome::fails_with_prefix(kParseFailed)},
      {"success not a boolean", body(200, R"({"success": "true", "data": null})"),
       Outcome::fails_with_prefix(kParseFailed)},
      {"envelope not an object", body(200, "[true]"), Outcome::fails_with_prefix(kParseFailed)},
      {"duplicate success", body(200, R"({"success": false, "success": true, "data": {"server": )" + server_json() + "}}"),
       Outcome::fails(std::string(kParseFailed) + "duplicate field `success`")},
      {"duplicate member inside the payload",
       body(200, R"({"success": true, "data": {"server": )" + server_json(R"(, "name": "again")") + "}}"),
       Outcome::fails(std::string(kParseFailed) + "duplicate field `name`")},
      {"duplicate member inside the error",
       body(200, R"({"success": false, "error": {"code": "A", "code": "B", "message": "m"}})"),
       Outcome::fails(std::string(kParseFailed) + "duplicate field `code`")},
      {"a repeated member nobody reads is no fault",
       body(200, R"({"success": true, "trace": 1, "trace": 2, "data": {"server": )" + server_json() + "}}"),
       Outcome::ok(server_answer())},
      {"extra members dropped everywhere",
       body(200, R"({"success": true, "meta": {"page": 1}, "data": {"server": )" +
                     server_json(R"(, "owner": {"id": 1}, "region": "eu")") + R"(, "links": []}})"),
       Outcome::ok(server_answer())},
      {"nested deeper than the limit",
       body(200, R"({"success": true, "x": )" + std::string(300, '[') + std::string(300, ']') + "}"),
       Outcome::fails_with_prefix(kParseFailed)},
  };
  // One harness serves all rows, so a row that spoiled the client, for instance by leaving an
  // unread body behind, would show up in the rows after it.
  RelayApiHarness relay(kShortLimit);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same route is scripted again for each row; the loop relies on the newest answer
    // replacing the one before.
    relay.fake().answer("GET", "/servers/srv-1", c.reply);
    // Taken after the reply is scripted, so that only the call itself is timed.
    const auto started = std::chrono::steady_clock::now();
    testing::expect_outcome(relay.call("api_get_server", kGetServerArgs), c.outcome);
    // A status that decides alone does not wait for a body that takes its time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLongPastTheLimit);
  }
}

// The limit runs over the whole exchange and does not start again with each piece received. Which
// error results depends on how far the reply got: no head in time is a network error, while a head
// followed by an incomplete body is a parse failure.
TEST(RelayEnvelope, TimeLimitCoversTheHeadAndTheWholeBody) {
  FakeAnswer late_head = FakeAnswer::json(good_envelope());
  late_head.delay = kLongPastTheLimit;
  FakeAnswer late_body = FakeAnswer::json(good_envelope());
  late_body.body_delay = kLongPastTheLimit;
  FakeAnswer trickle = FakeAnswer::json(good_envelope());
  // 159 bytes in pieces of 8 make 20 chunks. With 100 ms between them the body needs about 2 s,
  // although no single pause comes near the 400 ms limit; a limit on idle time alone would let
  // this reply through.
  trickle.chunk_size = 8;
  trickle.chunk_pause = 100ms;
  FakeAnswer quick_trickle = FakeAnswer::json(good_envelope());
  // 159 bytes in pieces of 64 make 3 chunks, about 60 ms in all. This shows that a body in several
  // pieces is put together correctly when it stays within the limit.
  quick_trickle.chunk_size = 64;
  quick_trickle.chunk_pause = 20ms;
  const std::vector<ReplyCase> cases{
      {"head after the limit", late_head, Outcome::fails_with_prefix(kNetworkError)},
      {"head, then no body until after the limit", late_body, Outcome::fails_with_prefix(kParseFailed)},
      {"body still arriving at the limit", trickle, Outcome::fails_with_prefix(kParseFailed)},
      {"body trickling in within the limit", quick_trickle, Outcome::ok(server_answer())},
  };
  // Uses the same 400 ms limit that the delays above are measured against; a longer one would let
  // the trickle case succeed.
  RelayApiHarness relay(kShortLimit);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay.fake().answer("GET", "/servers/srv-1", c.reply);
    testing::expect_outcome(relay.call("api_get_server", kGetServerArgs), c.outcome);
  }
}

// One row for a payload record. `data` is raw JSON text, since repeated keys, exponents and odd
// number forms would be lost if it were built as a Json value.
struct PayloadCase {
  std::string name;
  std::string command;
  Json args;
  // Scripted without a method, so a row need not say whether its command sends GET or POST. A
  // command that builds another path misses the scripted reply.
  std::string path;
  std::string data;  // the envelope's `data`, as the service writes it
  Outcome outcome;
};

// Checks each record's own rules below the envelope: required members, number ranges and forms,
// null handling, and the members and values of the answer. A missing required member is named in
// the error.
TEST(RelayEnvelope, PayloadRecordsAreReadStrictly) {
  const Json token = Json{{"accessToken", "t"}};
  const Json server = Json{{"accessToken", "t"}, {"serverId", "srv-1"}};
  const Json bridge = Json{{"resourceName", "discord-bridge"}};
  // Leaves out the braces and playerPort. Each row adds its own port and closes the object, so the
  // port is the only thing that differs between the rows.
  const std::string registration =
      R"("relayEndpoint": "r:51820", "relayPublicKey": "k", "assignedIp": "10.0.0.2", "tunnelId": "t")";
  // Leaves out tunnelToken and maxPlayers, the two members the rows vary. The rest is well formed,
  // so a failure comes from the one bad value.
  const std::string tunnel_token = R"("relay": {"host": "h", "port": 1, "region": "eu"}, "connectUrl": "c")";
  // maxPlayers has to be a plain integer in signed 32 bits: 2147483648 and -2147483649 lie one
  // step outside, -3 is accepted, and 1e2 is refused although it equals 100. Ports are unsigned 16
  // bits: 65535 passes, 65536 and -1 do not. Text is never turned into a number. `files` is a map
  // and not a record, so a path given twice is no error and the later entry wins: "new" with
  // template true replaces "old" with false. A null `variables` is kept as null in the answer.
  const std::vector<PayloadCase> cases{
      {"fractional maxPlayers", "api_get_server", server, "/servers/srv-1",
       R"({"server": )" + server_json("", "32.5") + "}",
       Outcome::fails_with_prefix(kParseFailed)},
      {"maxPlayers with an exponent", "api_get_server", server, "/servers/srv-1",
       R"({"server": )" + server_json("", "1e2") + "}",
       Outcome::fails_with_prefix(kParseFailed)},
      {"maxPlayers beyond 32 bits", "api_get_server", server, "/servers/srv-1",
       R"({"server": )" + server_json("", "2147483648") + "}",
       Outcome::fails_with_prefix(kParseFailed)},
      {"maxPlayers as text", "api_get_server", server, "/servers/srv-1",
       R"({"server": )" + server_json("", "\"8\"") + "}",
       Outcome::fails_with_prefix(kParseFailed)},
      {"server without status", "api_get_server", server, "/servers/srv-1",
       R"({"server": {"id": "1", "name": "n", "subdomain": "s", "maxPlayers": 1, "createdAt": "c", "updatedAt": "u"}})",
       Outcome::fails(std::string(kParseFailed) + "missing field `status`")},
      {"no servers", "api_get_servers", token, "/servers", R"({"servers": []})", Outcome::ok(Json{{"servers", Json::array()}})},
      {"servers not a list", "api_get_servers", token, "/servers", R"({"servers": {}})",
       Outcome::fails_with_prefix(kParseFailed)},
      {"subdomain taken with a reason", "api_check_subdomain", Json{{"accessToken", "t"}, {"subdomain", "s"}},
       "/servers/check-subdomain/s", R"({"available": false, "reason": "taken"})",
       Outcome::ok(Json{{"available", false}, {"reason", "taken"}})},
      {"user with everything", "api_get_me", token, "/auth/me",
       R"({"createdAt": "c", "maxPlayers": -3, "avatarUrl": "a", "displayName": "d", "username": "u", "email": "e",
         "id": "1"})",
       Outcome::ok(Json::parse(R"({"id": "1", "email": "e", "username": "u", "displayName": "d", "avatarUrl": "a",
         "maxPlayers": -3, "createdAt": "c"})"))},
      {"user without createdAt", "api_get_me", token, "/auth/me", R"({"id": "1"})",
       Outcome::fails(std::string(kParseFailed) + "missing field `createdAt`")},
      {"user maxPlayers fractional", "api_get_me", token, "/auth/me", R"({"id": "1", "createdAt": "c", "maxPlayers": 1.5})",
       Outcome::fails_with_prefix(kParseFailed)},
      {"user maxPlayers beyond 32 bits", "api_get_me", token, "/auth/me",
       R"({"id": "1", "createdAt": "c", "maxPlayers": -2147483649})", Outcome::fails_with_prefix(kParseFailed)},
      {"link with the previous provider", "api_link_account", Json{{"accessToken", "t"}, {"previousUserId", "p"}},
       "/auth/link-account", R"({"previousProvider": "google", "linked": false})",
       Outcome::ok(Json{{"linked", false}, {"previousProvider", "google"}})},
      {"refresh without refreshToken", "api_refresh_token", Json{{"refreshToken", "r"}}, "/auth/refresh",
       R"({"accessToken": "a"})", Outcome::fails(std::string(kParseFailed) + "missing field `refreshToken`")},
      {"bundle without files", "api_get_fivem_resource_bundle", bridge, "/fivem-resources/discord-bridge/bundle",
       R"({"name": "b", "version": "1"})", Outcome::fails(std::string(kParseFailed) + "missing field `files`")},
      {"bundle with no files", "api_get_fivem_resource_bundle", bridge, "/fivem-resources/discord-bridge/bundle",
       R"({"name": "b", "version": "1", "files": {}})",
       Outcome::ok(Json{{"name", "b"}, {"version", "1"}, {"files", Json::object()}})},
      {"file without template", "api_get_fivem_resource_bundle", bridge, "/fivem-resources/discord-bridge/bundle",
       R"({"name": "b", "version": "1", "files": {"a.lua": {"content": "x"}}})",
       Outcome::fails(std::string(kParseFailed) + "missing field `template`")},
      {"file without content", "api_get_fivem_resource_bundle", bridge, "/fivem-resources/discord-bridge/bundle",
       R"({"name": "b", "version": "1", "files": {"a.lua": {"template": true}}})",
       Outcome::fails(std::string(kParseFailed) + "missing field `content`")},
      {"variables null; a path given twice keeps its last entry", "api_get_fivem_resource_bundle", bridge,
       "/fivem-resources/discord-bridge/bundle",
       R"({"name": "b", "version": "1", "files": {"a.lua": {"content": "old", "template": false},
         "a.lua": {"content": "new", "template": true, "variables": null}}})",
       Outcome::ok(Json::parse(R"({"name": "b", "version": "1", "files": {
         "a.lua": {"content": "new", "template": true, "variables": null}}})"))},
      {"variables not text", "api_get_fivem_resource_bundle", bridge, "/fivem-resources/discord-bridge/bundle",
       R"({"name": "b", "version": "1", "files": {"a.lua": {"content": "x", "template": true, "variables": [1]}}})",
       Outcome::fails_with_prefix(kParseFailed)},
      {"version without name", "api_get_fivem_resource_version", bridge, "/fivem-resources/discord-bridge/version",
       R"({"version": "1"})", Outcome::fails(std::string(kParseFailed) + "missing field `name`")},
      {"playerPort at its top", "api_register_wireguard", Json{{"accessToken", "t"}, {"serverId", "1"}, {"publicKey", "k"}},
       "/servers/1/register-wireguard", "{" + registration + R"(, "playerPort": 65535})",
       Outcome::ok(Json::parse(R"({"relayEndpoint": "r:51820", "relayPublicKey": "k", "assignedIp": "10.0.0.2",
         "playerPort": 65535, "tunnelId": "t"})"))},
      {"playerPort 65536", "api_register_wireguard", Json{{"accessToken", "t"}, {"serverId", "1"}, {"publicKey", "k"}},
       "/servers/1/register-wireguard", "{" + registration + R"(, "playerPort": 65536})",
       Outcome::fails_with_prefix(kParseFailed)},
      {"playerPort -1", "api_register_wireguard", Json{{"accessToken", "t"}, {"serverId", "1"}, {"publicKey", "k"}},
       "/servers/1/register-wireguard", "{" + registration + R"(, "playerPort": -1})",
       Outcome::fails_with_prefix(kParseFailed)},
      {"playerPort 25.5", "api_register_wireguard", Json{{"accessToken", "t"}, {"serverId", "1"}, {"publicKey", "k"}},
       "/servers/1/register-wireguard", "{" + registration + R"(, "playerPort": 25.5})",
       Outcome::fails_with_prefix(kParseFailed)},
      {"playerPort as text", "api_register_wireguard", Json{{"accessToken", "t"}, {"serverId", "1"}, {"publicKey", "k"}},
       "/servers/1/register-wireguard", "{" + registration + R"(, "playerPort": "25565"})",
       Outcome::fails_with_prefix(kParseFailed)},
      {"registration member null", "api_register_wireguard",
       Json{{"accessToken", "t"}, {"serverId", "1"}, {"publicKey", "k"}}, "/servers/1/register-wireguard",
       "{" + registration + R"(, "playerPort": null})", Outcome::fails_with_prefix(kParseFailed)},
      {"tunnel token maxPlayers beyond 32 bits", "api_generate_tunnel_token", server, "/servers/srv-1/tunnel-token",
       R"({"tunnelToken": {"token": "x", "expiresAt": "e"}, )" + tunnel_token + R"(, "maxPlayers": 2147483648})",
       Outcome::fails_with_prefix(kParseFailed)},
      {"tunnel token expiry as a number", "api_generate_tunnel_token", server, "/servers/srv-1/tunnel-token",
       R"({"tunnelToken": {"token": "x", "expiresAt": 1700000000}, )" + tunnel_token + R"(, "maxPlayers": 1})",
       Outcome::fails_with_prefix(kParseFailed)},
      {"relay config without the relay", "api_get_relay_config", token, "/servers/relay/config",
       R"({"host": "h", "port": 1})", Outcome::fails(std::string(kParseFailed) + "missing field `relay`")},
      {"relay port beyond 16 bits", "api_get_relay_config", token, "/servers/relay/config",
       R"({"relay": {"host": "h", "port": 70000}})", Outcome::fails_with_prefix(kParseFailed)},
  };
  // No slow replies here, so the harness keeps its default time limit.
  RelayApiHarness relay;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every payload is wrapped in the same successful envelope, so that only the payload can cause
    // a failure.
    relay.fake().answer(c.path, FakeAnswer::json(R"({"success": true, "data": )" + c.data + "}"));
    testing::expect_outcome(relay.call(c.command, c.args), c.outcome);
  }
}

// One row for a command that answers from the status alone. There is no reply text, because the
// test supplies a body that must not matter.
struct StatusCase {
  std::string command;
  int status;
  Outcome outcome;
};

// Any 2xx is success with a null answer, up to 299. Beyond that each command has its own mapping:
// delete and stats turn 401 into UNAUTHORIZED, while logout uses its single failure text for that
// too. Here 426 has no special meaning, unlike for the commands that read an envelope.
TEST(RelayEnvelope, StatusOnlyCommandsMapTheStatus) {
  // The delete command's one text for every failing status listed other than 401, including the
  // 302, which is treated as a failure and not followed to an answer.
  const std::string gone = "فشل في حذف السيرفر";
  // The stats text carries the code with its standard phrase, as in "500 Internal Server Error".
  // 599 has no such phrase and gets "<unknown status code>" in its place.
  const std::vector<StatusCase> cases{
      {"api_delete_server", 204, Outcome::ok(nullptr)},
      {"api_delete_server", 200, Outcome::ok(nullptr)},
      {"api_delete_server", 299, Outcome::ok(nullptr)},
      {"api_delete_server", 401, Outcome::fails("UNAUTHORIZED")},
      {"api_delete_server", 426, Outcome::fails(gone)},
      {"api_delete_server", 404, Outcome::fails(gone)},
      {"api_delete_server", 302, Outcome::fails(gone)},
      {"api_report_server_stats", 200, Outcome::ok(nullptr)},
      {"api_report_server_stats", 401, Outcome::fails("UNAUTHORIZED")},
      {"api_report_server_stats", 500, Outcome::fails("Stats report failed: 500 Internal Server Error")},
      {"api_report_server_stats", 426, Outcome::fails("Stats report failed: 426 Upgrade Required")},
      {"api_report_server_stats", 599, Outcome::fails("Stats report failed: 599 <unknown status code>")},
      {"api_logout", 204, Outcome::ok(nullptr)},
      {"api_logout", 401, Outcome::fails("Logout failed")},
      {"api_logout", 426, Outcome::fails("Logout failed")},
      {"api_logout", 500, Outcome::fails("Logout failed")},
  };
  // One set of arguments serves all three commands, so each is also given members that it has no
  // use for.
  const Json args{{"accessToken", "t"}, {"serverId", "srv-1"}, {"playersOnline", 3}};
  RelayApiHarness relay(kShortLimit);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + std::to_string(c.status));
    // A body that would not arrive in time shows that it is never waited for (a 204 has none).
    FakeAnswer reply = FakeAnswer::status_only(c.status);
    if (c.status != 204) {
      // The body says `success: false` even for 200 and 299, so a command that read it would fail
      // where the row expects success.
      reply = body(c.status, R"({"success": false})");
      reply.body_delay = kLongPastTheLimit;
    }
    // No path is given, so the same line serves whichever route the row's command calls.
    relay.fake().answer_unscripted(reply);
    testing::expect_outcome(relay.call(c.command, args), c.outcome);
  }
}

// Refreshing is the exception to the rule that 401 and 426 settle a call: the body is read first,
// so a 401 with a new token pair succeeds and a 426 with plain text is a parse failure. It also
// prefers the English message where the other commands prefer messageAr.
TEST(RelayEnvelope, TokenRefreshReadsTheBodyWhateverTheStatus) {
  const std::vector<ReplyCase> cases{
      {"401 with both messages: the English one",
       body(401, R"({"success": false, "error": {"code": "EXPIRED", "message": "Refresh token expired",
         "messageAr": "انتهت صلاحية الرمز"}})"),
       Outcome::fails("Refresh token expired")},
      {"426 that is not JSON", body(426, "upgrade now"), Outcome::fails_with_prefix(kParseFailed)},
      {"401 with a new pair", body(401, R"({"success": true, "data": {"accessToken": "a", "refreshToken": "r"}})"),
       Outcome::ok(Json{{"accessToken", "a"}, {"refreshToken", "r"}})},
      {"failure without error", body(400, R"({"success": false})"), Outcome::fails("Token refresh failed")},
      {"data null", body(200, R"({"success": true, "data": null})"), Outcome::fails("No data in response")},
  };
  RelayApiHarness relay;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripted for POST only, so a refresh sent with another method would not get this reply.
    relay.fake().answer("POST", "/auth/refresh", c.reply);
    testing::expect_outcome(relay.call("api_refresh_token", Json{{"refreshToken", "r0"}}), c.outcome);
  }
}

// AddressSanitizer keeps freed blocks out of use for a while, so a growing buffer costs the sum of
// its sizes.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerHoldsFreedMemory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang's way of telling. The test for the feature sits in an #if of its own because a compiler
// without __has_feature could not parse it in the #elif line.
constexpr bool kSanitizerHoldsFreedMemory = true;
#else
constexpr bool kSanitizerHoldsFreedMemory = false;
#endif
#else
// Reached when the compiler offers neither way to ask; the tighter memory bound then applies.
constexpr bool kSanitizerHoldsFreedMemory = false;
#endif

// A figure of /proc/self/status ("VmRSS", "VmHWM"), in bytes; 0 when it cannot be read.
std::size_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  // If the file could not be opened, the first getline fails and the function falls through to 0.
  while (std::getline(status, line)) {
    // The size check keeps the index of the colon within the line. Requiring the colon right after
    // the name stops a field from matching a longer name that merely starts the same way.
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':') {
      // stoull skips the blanks before the number and stops at the unit, so "VmRSS:   2048 kB"
      // gives 2048 * 1024 = 2097152.
      return std::stoull(line.substr(field.size() + 1)) * 1024U;  // reported in KiB
    }
  }
  return 0;
}

// How far this process's resident memory rises above where it stands at construction. The
// kernel's high-water mark is restarted first, so what earlier tests in the process held hides
// nothing; where it cannot be, only a rise above the earlier peak counts.
class PeakGrowth {
 public:
  PeakGrowth() {
    std::ofstream restart("/proc/self/clear_refs");
    restart << "5";
    // Closing flushes the buffered write, so a refusal by the kernel shows in the stream's state
    // only from here on. The test of `restart` on the next line depends on it.
    restart.close();
    // After a restart the mark begins at the current resident size, so VmRSS is the right base.
    // Without one the old peak still stands, and measuring from VmRSS would count memory that
    // earlier tests had used.
    baseline_ = restart ? status_bytes("VmRSS") : status_bytes("VmHWM");
  }
  // Reads the mark anew at each call, so the result covers everything since construction,
  // including memory already given back. The comparison keeps the unsigned subtraction from
  // wrapping when the peak is not above the base.
  std::size_t bytes() const {
    const std::size_t peak = status_bytes("VmHWM");
    return peak > baseline_ ? peak - baseline_ : 0;
  }

 private:
  // In bytes, set once by the constructor; bytes() measures against it.
  std::size_t baseline_ = 0;
};

// Checks both the refusal and its cost: a reply of about 20 MiB must fail with the size message
// without the process growing by anything like that much.
TEST(RelayEnvelope, RepliesOverTheSizeLimitAreRefusedAsTheyArrive) {
  // Compared in full. The oversized body is not valid JSON either, so the prefix alone could not
  // tell a refusal for size from a syntax error.
  const std::string too_large = std::string(kParseFailed) + "the reply's body is larger than 4194304 bytes";
  constexpr std::size_t kTwentyMiB = 20U << 20U;
  // Room for the capped body and the client's buffers; far below the reply read whole.
  constexpr std::size_t kBoundedGrowth = kSanitizerHoldsFreedMemory ? 64U << 20U : 16U << 20U;
  RelayApiHarness relay;
  // One ordinary call first, so that what the client and the fake set up on first use is already
  // part of the baseline.
  relay.fake().answer("GET", "/servers/srv-1", FakeAnswer::json(good_envelope()));
  ASSERT_TRUE(relay.call("api_get_server", kGetServerArgs).ok());

  // Has to come after the warm-up call and before the large replies, since it measures from the
  // moment it is built.
  const PeakGrowth growth;
  FakeAnswer announced = FakeAnswer::json("0, ");
  // 6990506 repeats of the three bytes "0, " make 20971518 bytes, about five times the limit. The
  // test itself holds only the short piece and the count, so its own copy does not disturb the
  // measurement.
  announced.body_repeats = kTwentyMiB / 3;
  FakeAnswer chunked = announced;
  chunked.chunked = true;
  // The two replies differ only in framing. With a Content-Length the size is known from the head;
  // with chunks it is known only by counting what arrives, so both ways must end in the same
  // error.
  for (const auto& [name, reply] : {std::pair{"announced by its Content-Length", announced}, std::pair{"chunked", chunked}}) {
    SCOPED_TRACE(name);
    relay.fake().answer("GET", "/servers/srv-1", reply);
    testing::expect_outcome(relay.call("api_get_server", kGetServerArgs), Outcome::fails(too_large));
  }
  // Checked before the edge cases are built, because their bodies are held by the test at about 4
  // MiB each and would count as growth.
  EXPECT_LT(growth.bytes(), kBoundedGrowth);

  // The limit itself is still read.
  const std::string envelope = good_envelope();
  // Trailing spaces keep the JSON valid, so length alone decides between the rows. The 159-byte
  // envelope plus 4194145 spaces makes exactly 4194304 bytes and is read; one more space is
  // refused.
  const std::vector<ReplyCase> edges{
      {"exactly the limit", body(200, envelope + std::string(api::kMaxReplyBytes - envelope.size(), ' ')),
       Outcome::ok(server_answer())},
      {"one byte over", body(200, envelope + std::string(api::kMaxReplyBytes + 1 - envelope.size(), ' ')),
       Outcome::fails(too_large)},
  };
  for (const auto& c : edges) {
    SCOPED_TRACE(c.name);
    relay.fake().answer("GET", "/servers/srv-1", c.reply);
    testing::expect_outcome(relay.call("api_get_server", kGetServerArgs), c.outcome);
  }
}

// Error texts must stay short even when the offending value is huge, both in the client's own type
// errors and in messages that come from the JSON parser.
TEST(RelayEnvelope, ErrorTextsQuoteOnlyTheStartOfAReply) {
  // 1 MiB is far longer than the part that may be quoted, yet below the 4 MiB reply limit, so the
  // size check does not step in first.
  constexpr std::size_t kLongText = 1U << 20U;
  // Only the x's count towards the quoted bytes; the ellipsis is added after them to mark the cut.
  const std::string start = std::string(api::kQuotedReplyBytes, 'x') + "…";
  // The parser's "last read" text includes the opening quote, which uses up one of the quoted
  // bytes, hence one x fewer in the second row. Its column is 27 characters up to and including
  // that quote, plus 1048576 x's, plus one for the end of input: 1048604. The position is thus
  // still that of the full reply, not of the shortened quote.
  const std::vector<ReplyCase> cases{
      {"a long string where a number belongs",
       body(200, R"({"success": true, "data": {"server": )" +
                     server_json("", "\"" + std::string(kLongText, 'x') + "\"") + "}}"),
       Outcome::fails(std::string(kParseFailed) + "invalid type: string \"" + start + "\", expected i32")},
      {"a long string never closed",
       body(200, R"({"success": true, "data": ")" + std::string(kLongText, 'x')),
       Outcome::fails(std::string(kParseFailed) +
                      "[json.exception.parse_error.101] parse error at line 1, column 1048604: syntax error while "
                      "parsing value - invalid string: missing closing quote; last read: '\"" +
                      std::string(api::kQuotedReplyBytes - 1, 'x') + "…'")},
  };
  RelayApiHarness relay;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay.fake().answer("GET", "/servers/srv-1", c.reply);
    testing::expect_outcome(relay.call("api_get_server", kGetServerArgs), c.outcome);
  }
}

// The bundle and version routines can be called directly with a client, without going through a
// command. They return typed results but follow the same rules for the envelope, the fallback text
// and a 401.
TEST(RelayEnvelope, ResourceRoutinesShareTheCommandsRules) {
  RelayApiHarness relay;
  relay.fake().answer("/fivem-resources/discord-bridge/bundle",
                      FakeAnswer::envelope(Json::parse(R"({"name": "discord-bridge", "version": "2.0.1", "files": {
                        "server.lua": {"content": "print 1", "template": false}}})")));
  const auto bundle = api::fetch_resource_bundle("discord-bridge", relay.client());
  // Has to stop the test on failure, since the lines below reach into the result.
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  EXPECT_EQ(bundle->version, "2.0.1");
  // Also an ASSERT, because at() on the next line would throw for an absent path.
  ASSERT_EQ(bundle->files.count("server.lua"), 1U);
  EXPECT_FALSE(bundle->files.at("server.lua").is_template);
  // Recorded requests show what was really sent: one GET that names the app version and carries no
  // Authorization header, as the routine is given no token.
  const auto requests = relay.fake().requests_to("/fivem-resources/discord-bridge/bundle");
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("X-App-Version"), "1.1.14");
  EXPECT_FALSE(requests[0].header("Authorization").has_value());

  // A refusal without an error object, so the text has to be the version routine's own fallback.
  relay.fake().answer("/fivem-resources/discord-bridge/version", FakeAnswer::json_value(Json{{"success", false}}));
  const auto version = api::fetch_resource_version("discord-bridge", relay.client());
  ASSERT_FALSE(version.ok());
  EXPECT_EQ(version.error(), "فشل في التحقق من إصدار المورد");

  // Replaces the answer on the same route. With no envelope at all, UNAUTHORIZED can come only
  // from the status.
  relay.fake().answer("/fivem-resources/discord-bridge/version", FakeAnswer::status_only(401));
  const auto unauthorized = api::fetch_resource_version("discord-bridge", relay.client());
  ASSERT_FALSE(unauthorized.ok());
  EXPECT_EQ(unauthorized.error(), "UNAUTHORIZED");
}

}  // namespace
}  // namespace qbh
