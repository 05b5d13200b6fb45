// The eighteen relay commands against the fake of the maker's service: the request each sends, the
// answer it makes of a good reply, and the text of a failure the service reports without an error
// object; then the bodies built from optional arguments, argument errors and the registration.
#include "app/commands.hpp"
#include "commands/api/api_commands.hpp"
#include "support/command_modes.hpp"
#include "support/relay_api.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qbh {
namespace {

using testing::FakeAnswer;
using testing::Outcome;
using testing::RelayApiHarness;

// Checks the relay commands from their arguments to the exact request, and from the service's
// reply to the answer or error text the interface gets. One table holds a good and a failing
// exchange per command, and a loop plays both against a fresh fake. Further tests cover optional
// arguments, arguments refused before anything is sent, and the command table through which the
// application reaches the same code. Bodies are compared as text, so the order of keys in the
// expected JSON counts.
constexpr const char* kToken = "tok-AbC.123";

// A server as the service sends it, differing in two ways from what the interface may see: it has
// no description, and it has an "owner" the client doesn't know. The first must come out as null,
// the second must disappear.
Json server_from_service() {
  return Json::parse(R"({"id": "srv-1", "name": "My Server", "subdomain": "mine", "serverPath": "/home/u/fx",
    "artifactVersion": "7290", "maxPlayers": 48, "status": "online", "createdAt": "2024-05-01T10:00:00Z",
    "updatedAt": "2024-05-02T11:00:00Z", "owner": "someone"})");
}

// As the interface receives it: all ten fields in order, the missing description as null.
Json server_to_interface() {
  return Json::parse(R"({"id": "srv-1", "name": "My Server", "subdomain": "mine", "serverPath": "/home/u/fx",
    "description": null, "artifactVersion": "7290", "maxPlayers": 48, "status": "online",
    "createdAt": "2024-05-01T10:00:00Z", "updatedAt": "2024-05-02T11:00:00Z"})");
}

// Works on its own copy of the arguments and sets the token last, so a token already in them would
// be replaced.
Json with_token(Json args) {
  args["accessToken"] = kToken;
  return args;
}

// One command with both of its exchanges. The method and path serve twice: to script the fake's
// reply and to check the request that arrived.
struct CommandCase {
  std::string name;
  Json args;
  std::string method;
  std::string path;
  // Whether the token must go out in the Authorization header. When false, the header must be
  // missing altogether, even if the arguments contain an access token.
  bool bearer;
  std::optional<Json> body;  // none: no body at all
  FakeAnswer success;
  // What the interface receives, which is often less than the service sent: fields the client
  // doesn't know are dropped and missing optional ones become null.
  Outcome answer;
  FakeAnswer failure;  // the service fails without saying why
  std::string failure_text;
};

// A reply that reports failure but holds no error object, leaving the command nothing to quote but
// its own fallback text. Commands whose good reply has no body are given a bare status instead.
FakeAnswer plain_failure() { return FakeAnswer::json_value(Json{{"success", false}}); }

// Several rows also carry values at the edge of what is allowed: an empty description and a
// negative player limit are passed on as they are, and 65535 is the highest port number.
std::vector<CommandCase> every_command() {
  const Json server_payload = Json{{"server", server_from_service()}};
  const Json server_answer = Json{{"server", server_to_interface()}};
  // The replies contain extras on purpose, such as "total", "plan", "expiresIn" and a file's
  // "size", none of which may reach the interface. Two answers change shape as well: the relay
  // configuration is lifted out of its "relay" object, and the WireGuard answer leaves out the
  // subdomain and the connect address. Delete, logout and the stats report answer null, as their
  // good replies have no body to read.
  return {
      {"api_get_servers", with_token(Json::object()), "GET", "/servers", true, std::nullopt,
       FakeAnswer::envelope(Json{{"servers", Json::array({server_from_service()})}, {"total", 1}}),
       Outcome::ok(Json{{"servers", Json::array({server_to_interface()})}}), plain_failure(), "فشل في جلب السيرفرات"},
      {"api_get_server", with_token({{"serverId", "srv-1"}}), "GET", "/servers/srv-1", true, std::nullopt,
       FakeAnswer::envelope(server_payload), Outcome::ok(server_answer), plain_failure(), "فشل في جلب السيرفر"},
      {"api_create_server",
       with_token({{"name", "My Server"}, {"subdomain", "mine"}, {"serverPath", "/home/u/fx"}, {"description", ""},
                   {"maxPlayers", -5}}),
       "POST", "/servers", true,
       Json::parse(R"({"name": "My Server", "subdomain": "mine", "serverPath": "/home/u/fx", "description": "",
         "maxPlayers": -5})"),
       FakeAnswer::envelope(server_payload, 201), Outcome::ok(server_answer), plain_failure(), "فشل في إنشاء السيرفر"},
      {"api_update_server", with_token({{"serverId", "srv-1"}, {"maxPlayers", 64}}), "PUT", "/servers/srv-1", true,
       Json{{"maxPlayers", 64}}, FakeAnswer::envelope(server_payload), Outcome::ok(server_answer), plain_failure(),
       "فشل في تحديث السيرفر"},
      {"api_delete_server", with_token({{"serverId", "srv-1"}}), "DELETE", "/servers/srv-1", true, std::nullopt,
       FakeAnswer::no_content(), Outcome::ok(nullptr), FakeAnswer::status_only(500), "فشل في حذف السيرفر"},
      {"api_start_server", with_token({{"serverId", "srv-1"}}), "POST", "/servers/srv-1/start", true, std::nullopt,
       FakeAnswer::envelope(server_payload), Outcome::ok(server_answer), plain_failure(), "فشل في تشغيل السيرفر"},
      {"api_stop_server", with_token({{"serverId", "srv-1"}}), "POST", "/servers/srv-1/stop", true, std::nullopt,
       FakeAnswer::envelope(server_payload), Outcome::ok(server_answer), plain_failure(), "فشل في إيقاف السيرفر"},
      {"api_check_subdomain", with_token({{"subdomain", "mine"}}), "GET", "/servers/check-subdomain/mine", true,
       std::nullopt, FakeAnswer::envelope(Json{{"available", false}}),
       Outcome::ok(Json::parse(R"({"available": false, "reason": null})")), plain_failure(),
       "فشل في التحقق من النطاق الفرعي"},
      {"api_report_server_stats", with_token({{"serverId", "srv-1"}, {"playersOnline", 12}}), "POST",
       "/servers/srv-1/stats", true, Json{{"playersOnline", 12}}, FakeAnswer::status_only(200), Outcome::ok(nullptr),
       FakeAnswer::status_only(503), "Stats report failed: 503 Service Unavailable"},
      {"api_get_me", with_token(Json::object()), "GET", "/auth/me", true, std::nullopt,
       FakeAnswer::envelope(Json{{"id", "u1"}, {"createdAt", "2024-01-01T00:00:00Z"}, {"plan", "pro"}}),
       Outcome::ok(Json::parse(R"({"id": "u1", "email": null, "username": null, "displayName": null,
         "avatarUrl": null, "maxPlayers": null, "createdAt": "2024-01-01T00:00:00Z"})")),
       plain_failure(), "حدث خطأ غير معروف"},
      {"api_logout", with_token(Json::object()), "POST", "/auth/logout", true, std::nullopt, FakeAnswer::no_content(),
       Outcome::ok(nullptr), FakeAnswer::status_only(401), "Logout failed"},
      {"api_link_account", with_token({{"previousUserId", "old-7"}}), "POST", "/auth/link-account", true,
       Json{{"previousUserId", "old-7"}}, FakeAnswer::envelope(Json{{"linked", true}}),
       Outcome::ok(Json::parse(R"({"linked": true, "previousProvider": null})")), plain_failure(),
       "فشل في ربط الحسابات"},
      // The interface may hold an access token; the refresh still goes without one.
      {"api_refresh_token", with_token({{"refreshToken", "refresh-XyZ"}}), "POST", "/auth/refresh", false,
       Json{{"refreshToken", "refresh-XyZ"}},
       FakeAnswer::envelope(Json{{"accessToken", "a2"}, {"refreshToken", "r2"}, {"expiresIn", 3600}}),
       Outcome::ok(Json::parse(R"({"accessToken": "a2", "refreshToken": "r2"})")), plain_failure(),
       "Token refresh failed"},
      {"api_get_fivem_resource_bundle", Json{{"resourceName", "discord-bridge"}}, "GET",
       "/fivem-resources/discord-bridge/bundle", false, std::nullopt,
       FakeAnswer::envelope(Json::parse(R"({"name": "discord-bridge", "version": "1.2.0", "files": {
         "fxmanifest.lua": {"content": "fx_version 'cerulean'", "template": false, "size": 21},
         "config.lua": {"content": "Token = '{{botToken}}'", "template": true, "variables": ["botToken"]}}})")),
       Outcome::ok(Json::parse(R"({"name": "discord-bridge", "version": "1.2.0", "files": {
         "config.lua": {"content": "Token = '{{botToken}}'", "template": true, "variables": ["botToken"]},
         "fxmanifest.lua": {"content": "fx_version 'cerulean'", "template": false, "variables": null}}})")),
       plain_failure(), "فشل في تحميل المورد"},
      {"api_get_fivem_resource_version", Json{{"resourceName", "discord-bridge"}}, "GET",
       "/fivem-resources/discord-bridge/version", false, std::nullopt,
       FakeAnswer::envelope(Json{{"name", "discord-bridge"}, {"version", "1.2.0"}}),
       Outcome::ok(Json{{"name", "discord-bridge"}, {"version", "1.2.0"}}), plain_failure(),
       "فشل في التحقق من إصدار المورد"},
      {"api_generate_tunnel_token", with_token({{"serverId", "srv-1"}}), "POST", "/servers/srv-1/tunnel-token", true,
       std::nullopt,
       FakeAnswer::envelope(Json::parse(R"({"tunnelToken": {"token": "tt", "expiresAt": "soon"},
         "relay": {"host": "relay.example", "port": 30120, "region": "eu"}, "connectUrl": "relay.example:30120",
         "maxPlayers": -1})")),
       Outcome::ok(Json::parse(R"({"tunnelToken": {"token": "tt", "expiresAt": "soon"},
         "relay": {"host": "relay.example", "port": 30120, "region": "eu"}, "connectUrl": "relay.example:30120",
         "maxPlayers": -1})")),
       plain_failure(), "فشل في إنشاء رمز النفق"},
      {"api_register_wireguard", with_token({{"serverId", "srv-1"}, {"publicKey", "pk="}, {"deviceId", "dev-1"}}),
       "POST", "/servers/srv-1/register-wireguard", true, Json{{"publicKey", "pk="}, {"deviceId", "dev-1"}},
       FakeAnswer::envelope(Json::parse(R"({"subdomain": "mine", "relayEndpoint": "relay.example:51820",
         "relayPublicKey": "cmVsYXk=", "assignedIp": "10.8.0.2", "playerPort": 65535, "tunnelId": "t-1",
         "connectAddress": "relay.example:65535"})")),
       Outcome::ok(Json::parse(R"({"relayEndpoint": "relay.example:51820", "relayPublicKey": "cmVsYXk=",
         "assignedIp": "10.8.0.2", "playerPort": 65535, "tunnelId": "t-1"})")),
       plain_failure(), "فشل في تسجيل نفق WireGuard"},
      {"api_get_relay_config", with_token(Json::object()), "GET", "/servers/relay/config", true, std::nullopt,
       FakeAnswer::envelope(Json{{"relay", {{"host", "relay.example"}, {"port", 30120}}}}),
       Outcome::ok(Json{{"host", "relay.example"}, {"port", 30120}}), plain_failure(), "فشل في جلب إعدادات الترحيل"},
  };
}

TEST(RelayCommands, EachSendsItsRequestAndAnswersItsPayloadOrFallback) {
  const auto cases = every_command();
  // Ties the table to the real command list: a command added there without a row here fails the
  // test at once.
  ASSERT_EQ(cases.size(), api::relay_commands().size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness per row, so the fake's record holds this command's request alone and the
    // count below can be exactly one.
    RelayApiHarness relay;
    relay.fake().answer(c.method, c.path, c.success);
    testing::expect_outcome(relay.call(c.name, c.args), c.answer);

    const auto requests = relay.fake().requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& request = requests.front();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.path);
    // Expected on requests without a body too, including the GET and DELETE ones.
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Written out instead of taken from the program, so a change in what the client announces has
    // to be made here as well.
    EXPECT_EQ(request.header("X-App-Version"), "1.1.14");
    if (c.bearer) {
      EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kToken);
    } else {
      EXPECT_FALSE(request.header("Authorization").has_value());
    }
    if (c.body) {
      // Compares the serialized text, so besides the values the key order and the spacing have to
      // match.
      EXPECT_EQ(request.body, c.body->dump());
    } else {
      // Commands that have nothing to send must send no body at all, not an empty object or
      // "null".
      EXPECT_EQ(request.body, "");
    }

    // Scripts the failing reply for the same route, so the second call differs from the first only
    // in what the service answers.
    relay.fake().answer(c.method, c.path, c.failure);
    testing::expect_outcome(relay.call(c.name, c.args), Outcome::fails(c.failure_text));
  }
}

// An optional argument that is missing and one given as null have the same effect: its key is left
// out of the body. An update with nothing to change still sends "{}". The order of keys belongs to
// the command, not the caller: a caller who gives serverPath first and name last still produces
// name, description, maxPlayers, serverPath.
TEST(RelayCommands, BodiesCarryOnlyTheArgumentsGiven) {
  struct Case {
    std::string name;
    Json args;
    std::string path;
    Json body;
  };
  const std::vector<Case> cases{
      {"api_create_server", with_token({{"name", "n"}, {"subdomain", "s"}, {"serverPath", "/p"}}), "/servers",
       Json{{"name", "n"}, {"subdomain", "s"}, {"serverPath", "/p"}}},
      {"api_create_server",
       with_token({{"name", "n"}, {"subdomain", "s"}, {"serverPath", "/p"}, {"description", nullptr},
                   {"artifactVersion", "7290"}, {"maxPlayers", 10}}),
       "/servers", Json{{"name", "n"}, {"subdomain", "s"}, {"serverPath", "/p"}, {"artifactVersion", "7290"},
                        {"maxPlayers", 10}}},
      {"api_update_server", with_token({{"serverId", "srv-1"}}), "/servers/srv-1", Json::object()},
      // The change body has its own order.
      {"api_update_server",
       with_token({{"serverPath", "/q"}, {"maxPlayers", 5}, {"description", "d"}, {"name", "n"}, {"serverId", "srv-1"}}),
       "/servers/srv-1", Json{{"name", "n"}, {"description", "d"}, {"maxPlayers", 5}, {"serverPath", "/q"}}},
      {"api_register_wireguard", with_token({{"serverId", "srv-1"}, {"publicKey", "pk="}}),
       "/servers/srv-1/register-wireguard", Json{{"publicKey", "pk="}}},
      {"api_register_wireguard", with_token({{"serverId", "srv-1"}, {"publicKey", "pk="}, {"deviceId", nullptr}}),
       "/servers/srv-1/register-wireguard", Json{{"publicKey", "pk="}}},
  };
  RelayApiHarness relay;
  // The requests are all this test looks at, so one bare 500 serves every route and the failed
  // results are ignored.
  relay.fake().answer_unscripted(FakeAnswer::status_only(500));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    const auto before = relay.fake().requests().size();
    static_cast<void>(relay.call(c.name, c.args));
    const auto requests = relay.fake().requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().path, c.path);
    // As text, so a key sent as null or in a different place would be noticed.
    EXPECT_EQ(requests.back().body, c.body.dump());
  }
}

// Arguments are checked for presence, type and range before a request is built. Numbers must fit
// the type named in the error: -1 is refused for a u32, and 2147483648 is one more than an i32 can
// hold. A number with a fraction is an error and is not rounded. Null counts as a wrong type for a
// required string, not as a missing key.
TEST(RelayCommands, ArgumentErrorsEndTheCallBeforeAnyRequest) {
  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases{
      {"api_get_servers", Json::object(),
       "invalid args `accessToken` for command `api_get_servers`: command api_get_servers missing required key "
       "accessToken"},
      {"api_report_server_stats", with_token({{"serverId", "srv-1"}, {"playersOnline", -1}}),
       "invalid args `playersOnline` for command `api_report_server_stats`: invalid value: integer `-1`, expected u32"},
      {"api_create_server", with_token({{"name", "n"}, {"subdomain", "s"}, {"serverPath", "/p"}, {"maxPlayers", 2.5}}),
       "invalid args `maxPlayers` for command `api_create_server`: invalid type: floating point `2.5`, expected i32"},
      {"api_update_server", with_token({{"serverId", "srv-1"}, {"maxPlayers", 2147483648LL}}),
       "invalid args `maxPlayers` for command `api_update_server`: invalid value: integer `2147483648`, expected i32"},
      {"api_get_server", with_token({{"serverId", 7}}),
       "invalid args `serverId` for command `api_get_server`: invalid type: integer `7`, expected a string"},
      {"api_refresh_token", Json::object(),
       "invalid args `refreshToken` for command `api_refresh_token`: command api_refresh_token missing required key "
       "refreshToken"},
      {"api_get_fivem_resource_bundle", Json{{"resourceName", nullptr}},
       "invalid args `resourceName` for command `api_get_fivem_resource_bundle`: invalid type: null, expected a "
       "string"},
  };
  RelayApiHarness relay;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole text is compared, which fixes the order of its parts: the argument, the command,
    // then the reason.
    testing::expect_outcome(relay.call(c.name, c.args), Outcome::fails(c.error));
  }
  // The cases share one harness, so an empty record here shows that none of them reached the
  // service.
  EXPECT_TRUE(relay.fake().requests().empty());
}

// Looks at the table the application itself builds, where a relay command that was left out or
// given another mode would show.
TEST(RelayCommands, AllAreRegisteredAsTasks) {
  const auto table = app::build_command_table();
  testing::ExpectedModes expected;
  for (const auto& spec : api::relay_commands()) expected.emplace_back(spec.name, app::Mode::task);
  // The expected list is made from the command list itself and would shrink along with it. The
  // fixed number catches a command that disappears from both.
  EXPECT_EQ(expected.size(), 18U);
  testing::expect_command_modes(table, expected);
}

// The other tests call commands through the harness; this one goes through registration, to show
// that a registered body uses the client supplied by the caller and not one it makes itself.
TEST(RelayCommands, RegisteredBodiesUseTheClientTheyAreGiven) {
  RelayApiHarness relay;
  relay.fake().answer("GET", "/auth/me", FakeAnswer::envelope(Json{{"id", "u1"}, {"createdAt", "c"}}));
  app::CommandTable table;
  // Registration takes a function that returns the client, not the client itself. The lambda
  // refers to the harness, which therefore has to outlive the table; declaring it first ensures
  // that.
  api::register_commands(table, [&relay]() -> api::RelayClient& { return relay.client(); });
  const auto* command = table.find("api_get_me");
  ASSERT_NE(command, nullptr);
  testing::TestApp app;
  // Calls the body directly, so the answer is available here at once and the task mode plays no
  // part.
  const auto answer = command->body(app.handle(), Json{{"accessToken", kToken}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["id"], "u1");
  // The answer alone wouldn't prove which client was used. The request recorded by this harness's
  // fake does.
  EXPECT_EQ(relay.fake().requests_to("/auth/me").size(), 1U);
}

}  // namespace
}  // namespace qbh
