// The relay client's own rules: the base address and how routes follow it, values that stay one
// path segment, plain http only to this machine, one kept-alive connection across commands, and
// tokens that never reach an error text or the log.
#include "relay/api_request.hpp"
#include "relay/call_table.hpp"
#include "support/log_capture.hpp"
#include "support/relay_api.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <variant>
#include <string>
#include <vector>

namespace qbh {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::Outcome;
using testing::RelayApiHarness;

// Drives the relay client against a fake service on this machine and checks both what the client
// returns and what the fake received. A test scripts answers on the fake, runs commands through
// the harness or a client of its own, then reads the recorded requests back. That record keeps
// growing for the life of a harness, so tests that loop over cases note its size before a call and
// look only at what came after. The last test needs no service and checks the text cutting alone.
FakeAnswer a_user() { return FakeAnswer::envelope(Json{{"id", "u1"}, {"createdAt", "c"}}); }

// Only an unset variable or one that is not valid UTF-8 gives the built-in origin. An empty value
// counts as set and comes back as an empty base, which the client later reports as an invalid
// address instead of quietly going to the built-in one.
TEST(RelayClient, BaseAddressIsTheVariableAsItStandsOrTheBuiltInOrigin) {
  struct Case {
    std::string name;
    std::optional<std::string> value;
    std::string base;
  };
  const std::vector<Case> cases{
      {"unset", std::nullopt, "https://api.quillbarrow.host"},
      {"a loopback service", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"trailing slash kept", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"empty kept", "", ""},
      {"not UTF-8", "http://127.0.0.1:8080/\xff\xfe", "https://api.quillbarrow.host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built inside the loop so that one case's value is gone before the next begins.
    const testing::ScopedEnv variable("QUILLBARROW_API_URL", c.value);
    EXPECT_EQ(api::read_api_base_url(), c.base);
  }
}

// The route is appended to the base as plain text, with no slash merged or added. A base ending in
// "/" therefore gives "//auth/me", and a base ending in "/v1" gives "/v1/auth/me".
TEST(RelayClient, RoutesFollowTheBaseAddressVerbatim) {
  struct Case {
    std::string suffix;  // after "http://127.0.0.1:<port>"
    std::string target;
  };
  const std::vector<Case> cases{
      {"", "/auth/me"},
      {"/", "//auth/me"},
      {"/v1", "/v1/auth/me"},
      // Sent as built: no client on the way folds the dot segments.
      {"/v1/..", "/v1/../auth/me"},
      {"/v1/.", "/v1/./auth/me"},
  };
  RelayApiHarness relay;
  relay.fake().answer_unscripted(a_user());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    // The base is handed over at construction, so each suffix needs its own client. All of them
    // talk to the one fake, which is why the request count is taken per case.
    api::RelayClient client(relay.fake().base_url() + c.suffix);
    const auto before = relay.fake().requests().size();
    // The fake's user holds just an id and a creation time. The five optional fields must still
    // reach the caller, as null.
    testing::expect_outcome(RelayApiHarness::call_with(client, "api_get_me", Json{{"accessToken", "t"}}),
                            Outcome::ok(Json::parse(R"({"id": "u1", "email": null, "username": null,
                              "displayName": null, "avatarUrl": null, "maxPlayers": null, "createdAt": "c"})")));
    const auto requests = relay.fake().requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target, c.target);
  }
}

// Letters, digits and "-", ".", "_", "~" pass unchanged; other bytes become %XX, with non-ASCII
// text encoded byte by byte as UTF-8. A percent sign is escaped too: "%2e%2e" goes out as
// "%252e%252e", so decoding it once gives back the value typed, not "..". Three dots are no dot
// segment and may stay.
TEST(RelayClient, ArgumentValuesStayInsideOneSegment) {
  struct Case {
    std::string command;
    std::string key;
    std::string value;
    std::string target;
  };
  const std::vector<Case> cases{
      {"api_start_server", "serverId", "a/b", "/servers/a%2Fb/start"},
      {"api_start_server", "serverId", "x?y#z", "/servers/x%3Fy%23z/start"},
      {"api_start_server", "serverId", "../../auth/logout", "/servers/..%2F..%2Fauth%2Flogout/start"},
      {"api_start_server", "serverId", "%2e%2e", "/servers/%252e%252e/start"},
      {"api_start_server", "serverId", "a b&c=d;e+f", "/servers/a%20b%26c%3Dd%3Be%2Bf/start"},
      {"api_start_server", "serverId", "...", "/servers/.../start"},
      {"api_start_server", "serverId", "A-z_0.9~", "/servers/A-z_0.9~/start"},
      {"api_check_subdomain", "subdomain", "سيرفر", "/servers/check-subdomain/%D8%B3%D9%8A%D8%B1%D9%81%D8%B1"},
      {"api_check_subdomain", "subdomain", "a/../b", "/servers/check-subdomain/a%2F..%2Fb"},
      {"api_get_fivem_resource_bundle", "resourceName", "x/../../servers", "/fivem-resources/x%2F..%2F..%2Fservers/bundle"},
      {"api_get_fivem_resource_version", "resourceName", "a\nb", "/fivem-resources/a%0Ab/version"},
  };
  RelayApiHarness relay;
  // The reply is a refusal that fits any of these commands. Only the request matters here, so the
  // result of the call is thrown away below.
  relay.fake().answer_unscripted(FakeAnswer::json_value(Json{{"success", false}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.value);
    const auto before = relay.fake().requests().size();
    static_cast<void>(relay.call(c.command, Json{{"accessToken", "t"}, {c.key, c.value}}));
    const auto requests = relay.fake().requests();
    ASSERT_EQ(requests.size(), before + 1);
    // The raw target is compared, so an escape that was already decoded or a segment that was
    // folded would show up as a difference.
    EXPECT_EQ(requests.back().target, c.target);
  }
}

// Escaping can't help these values. Dots are left as they are by the encoding, so ".." as a server
// id would give "/servers/..", and an empty id would turn the stop route into "/servers//stop".
// The command has to fail with an error that names the argument.
TEST(RelayClient, ValuesThatWouldNameAnotherRouteAreRefusedUnsent) {
  struct Case {
    std::string command;
    std::string key;
    std::string value;
    std::string error;
  };
  const std::vector<Case> cases{
      {"api_stop_server", "serverId", "", "Invalid serverId: the value must not be empty"},
      {"api_delete_server", "serverId", ".", "Invalid serverId: \".\" would step out of its place in the route"},
      {"api_get_server", "serverId", "..", "Invalid serverId: \"..\" would step out of its place in the route"},
      {"api_check_subdomain", "subdomain", "..", "Invalid subdomain: \"..\" would step out of its place in the route"},
      {"api_get_fivem_resource_bundle", "resourceName", "", "Invalid resourceName: the value must not be empty"},
      {"api_register_wireguard", "serverId", ".", "Invalid serverId: \".\" would step out of its place in the route"},
  };
  RelayApiHarness relay;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " '" + c.value + "'");
    // The public key is there for the WireGuard command, which requires it; without it that case
    // could fail over the missing key instead of the server id. The other commands ignore it.
    testing::expect_outcome(relay.call(c.command, Json{{"accessToken", "t"}, {c.key, c.value}, {"publicKey", "k"}}),
                            Outcome::fails(c.error));
  }
  // One check after the loop covers all cases, because they share this harness and none of them
  // may send anything.
  EXPECT_TRUE(relay.fake().requests().empty());
}

// The rule looks at scheme and host together: http passes for localhost and the loopback address,
// but not for a private network address or a host name elsewhere. A base that can't be parsed
// fails with a different text from one that is parsed and refused.
TEST(RelayClient, PlainHttpGoesOnlyToThisMachine) {
  RelayApiHarness relay;
  relay.fake().answer_unscripted(a_user());
  const std::string port = std::to_string(relay.fake().port());
  struct Case {
    std::string base;
    bool reaches_the_fake;
    // Has to occur somewhere in the error. An empty part is found in any string, so the https case
    // checks only the "Network error: " prefix and leaves the handshake wording open.
    std::string error_part;
  };
  const std::vector<Case> cases{
      {"http://localhost:" + port, true, ""},
      {"http://127.0.0.1:" + port, true, ""},
      {"http://relay.example.com:" + port, false, "only https addresses (or http on this computer) are allowed"},
      {"http://10.0.0.1:" + port, false, "only https addresses (or http on this computer) are allowed"},
      {"ftp://127.0.0.1:" + port, false, "only https addresses (or http on this computer) are allowed"},
      {"", false, "is not a valid address"},
      {"no address at all", false, "is not a valid address"},
      // https is always allowed; the fake speaks plain http, so the handshake fails.
      {"https://127.0.0.1:" + port, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    api::RelayClient client(c.base);
    const auto before = relay.fake().requests().size();
    const auto result = RelayApiHarness::call_with(client, "api_get_me", Json{{"accessToken", "secret-token"}});
    // Checked before the result, for both kinds of case: a refused address must leave the count
    // unchanged, not merely produce an error after the token has gone out.
    EXPECT_EQ(relay.fake().requests().size(), before + (c.reaches_the_fake ? 1 : 0));
    if (c.reaches_the_fake) {
      EXPECT_TRUE(result.ok()) << result.error();
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("Network error: ")) << result.error();
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
  }
}

// Checking the base address alone would not be enough, since a 307 or 308 repeats the POST with
// the refresh token in its body. The client must apply the same rule to the target of each hop
// before it connects there.
TEST(RelayClient, EveryRedirectHopIsHeldToTheFirstAddressesRule) {
  RelayApiHarness relay;
  const std::string port = std::to_string(relay.fake().port());
  relay.fake().answer("POST", "/auth/refresh", FakeAnswer::envelope(Json{{"accessToken", "a"}, {"refreshToken", "r"}}));
  relay.fake().answer("POST", "/hop/again", FakeAnswer::redirect("/auth/refresh", 308));
  // The host comes from a block reserved for documentation, so no real service is meant. The port
  // is the fake's own, which leaves the host as the only thing wrong with the address.
  const std::string elsewhere = "http://192.0.2.1:" + port + "/auth/refresh";
  // The error names the resolved target. That is why the scheme-relative redirect, which takes
  // "http:" from the request before it, expects exactly the same text as the absolute ones.
  const std::string refused = "Network error: redirect to " + elsewhere +
                              " refused: only https addresses (or http on this computer) are allowed";
  struct Case {
    std::string name;
    FakeAnswer first;              // what the base address answers
    std::vector<std::string> got;  // the paths the fake received, in order
    std::string error;             // empty: the new tokens arrive
  };
  const std::vector<Case> cases{
      {"307 on this machine", FakeAnswer::redirect("/auth/refresh", 307), {"/hop/auth/refresh", "/auth/refresh"}, ""},
      {"two hops on this machine", FakeAnswer::redirect("http://localhost:" + port + "/hop/again", 307),
       {"/hop/auth/refresh", "/hop/again", "/auth/refresh"}, ""},
      {"302 to another machine", FakeAnswer::redirect(elsewhere, 302), {"/hop/auth/refresh"}, refused},
      {"307 to another machine", FakeAnswer::redirect(elsewhere, 307), {"/hop/auth/refresh"}, refused},
      {"308 to another machine", FakeAnswer::redirect(elsewhere, 308), {"/hop/auth/refresh"}, refused},
      {"another machine, scheme-relative", FakeAnswer::redirect("//192.0.2.1:" + port + "/auth/refresh", 307),
       {"/hop/auth/refresh"}, refused},
      {"ftp on this machine", FakeAnswer::redirect("ftp://127.0.0.1:" + port + "/x", 307), {"/hop/auth/refresh"},
       "Network error: redirect to ftp://127.0.0.1:" + port +
           "/x refused: only https addresses (or http on this computer) are allowed"},
  };
  // The "/hop" prefix keeps the first request apart from the final one. The first goes to
  // "/hop/auth/refresh", while a redirect to "/auth/refresh" starts at the root of the host and so
  // drops the prefix.
  api::RelayClient client(relay.fake().base_url() + "/hop");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the first hop's answer differs between cases; the two answers scripted before the loop
    // serve all of them.
    relay.fake().answer("POST", "/hop/auth/refresh", c.first);
    const auto before = relay.fake().requests().size();
    const auto result = RelayApiHarness::call_with(client, "api_refresh_token", Json{{"refreshToken", "sekrit-REFRESH-1"}});
    const auto requests = relay.fake().requests();
    std::vector<std::string> got;
    // Starts at the first request of this case. The cast turns the unsigned count into the signed
    // type that iterator arithmetic uses.
    for (auto at = requests.begin() + static_cast<std::ptrdiff_t>(before); at != requests.end(); ++at) {
      got.push_back(at->path);
      // 307 and 308 carry the body on; nothing but this machine ever sees it.
      EXPECT_EQ(at->body, R"({"refreshToken":"sekrit-REFRESH-1"})");
    }
    // Comparing the whole list of paths shows that the hops came in order and that nothing was
    // sent after a refused one.
    EXPECT_EQ(got, c.got);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// A connection can be used again only once the previous reply has been read to its end. The calls
// therefore mix JSON bodies, a 204, a 200 without a body and a 409, any of which could leave the
// connection unusable if handled differently. The calls run one after another, so a single
// connection is enough.
TEST(RelayClient, CommandsShareOneKeptAliveConnection) {
  RelayApiHarness relay;
  relay.fake().answer("GET", "/auth/me", a_user());
  relay.fake().answer("GET", "/servers", FakeAnswer::envelope(Json{{"servers", Json::array()}}));
  relay.fake().answer("GET", "/servers/check-subdomain/mine", FakeAnswer::envelope(Json{{"available", true}}));
  relay.fake().answer("GET", "/servers/relay/config", FakeAnswer::envelope(Json{{"relay", {{"host", "h"}, {"port", 1}}}}));
  relay.fake().answer("POST", "/auth/refresh",
                      FakeAnswer::envelope(Json{{"accessToken", "a"}, {"refreshToken", "r"}}));
  relay.fake().answer("DELETE", "/servers/srv-2", FakeAnswer::no_content());
  relay.fake().answer("POST", "/servers/srv-1/stats", FakeAnswer::status_only(200));
  // A failure the service reports keeps the connection too.
  relay.fake().answer("POST", "/servers/srv-1/start", FakeAnswer::failure(Json{{"code", "E"}, {"message", "m"}}, 409));
  const std::vector<std::pair<std::string, Json>> calls{
      {"api_get_me", Json{{"accessToken", "t"}}},
      {"api_get_servers", Json{{"accessToken", "t"}}},
      {"api_check_subdomain", Json{{"accessToken", "t"}, {"subdomain", "mine"}}},
      {"api_start_server", Json{{"accessToken", "t"}, {"serverId", "srv-1"}}},
      {"api_delete_server", Json{{"accessToken", "t"}, {"serverId", "srv-2"}}},
      {"api_get_relay_config", Json{{"accessToken", "t"}}},
      {"api_report_server_stats", Json{{"accessToken", "t"}, {"serverId", "srv-1"}, {"playersOnline", 4}}},
      {"api_refresh_token", Json{{"refreshToken", "r0"}}},
      {"api_get_me", Json{{"accessToken", "t"}}},
  };
  // Results are dropped on purpose; the start command is even scripted to fail.
  for (const auto& [name, args] : calls) static_cast<void>(relay.call(name, args));
  const auto requests = relay.fake().requests();
  ASSERT_EQ(requests.size(), calls.size());
  EXPECT_EQ(relay.fake().connections(), 1U);
  // The remote port is the client's end of the connection. If a second connection were opened, the
  // request named in the message would be the one that used it.
  for (const auto& request : requests) EXPECT_EQ(request.remote_port, requests.front().remote_port) << request.target;
}

// Sharing a connection must not make commands wait for or break one another. The 300 ms delay
// holds the first replies back long enough for the other calls to start meanwhile.
TEST(RelayClient, OverlappingCommandsEachGetAConnection) {
  RelayApiHarness relay;
  FakeAnswer slow = a_user();
  slow.delay = 300ms;
  relay.fake().answer("GET", "/auth/me", slow);
  constexpr int kOverlapping = 6;
  std::vector<std::future<app::CommandResult>> calls;
  for (int i = 0; i < kOverlapping; ++i) {
    // The async policy forces a separate thread per call. With the default policy the calls could
    // be deferred and run one by one inside get(), and nothing would overlap.
    calls.push_back(std::async(std::launch::async, [&relay] {
      return relay.call("api_get_me", Json{{"accessToken", "t"}});
    }));
  }
  for (auto& call : calls) {
    const auto result = call.get();
    EXPECT_TRUE(result.ok()) << result.error();
  }
  // Bounds instead of an exact number: a thread that starts late may take over a connection
  // another call has finished with, so fewer than six is fine, but one would mean the calls were
  // queued.
  EXPECT_GT(relay.fake().connections(), 1U);
  EXPECT_LE(relay.fake().connections(), static_cast<std::size_t>(kOverlapping));
}

// Runs all relay commands against replies made to provoke error texts that quote what was sent or
// received, then searches those texts and the captured log for the tokens.
TEST(RelayClient, TokensStayOutOfErrorTextsAndTheLog) {
  log::Config config = log::application_config(std::nullopt);
  // Trace level with no per-target levels lets the most detailed lines into the capture; a quieter
  // setting could hide a line that carries a token.
  config.global = log::Level::trace;
  config.target_levels.clear();
  config.console = log::Console::none;
  const testing::LogCapture logs(config);

  const std::string token = "sekrit-ACCESS-4711";
  const std::string refresh = "sekrit-REFRESH-0815";
  const std::string new_token = "sekrit-NEW-9999";
  RelayApiHarness relay;
  // One set of arguments that satisfies all the commands, so the loop needs no table of its own.
  // Keys a command doesn't use are ignored.
  const Json args{{"accessToken", token}, {"refreshToken", refresh}, {"serverId", "srv-1"}, {"subdomain", "s"},
                  {"resourceName", "r"}, {"publicKey", "k"}, {"previousUserId", "p"}, {"name", "n"},
                  {"serverPath", "/p"}, {"playersOnline", 1}};
  std::vector<FakeAnswer> replies{
      FakeAnswer::status_only(401),
      FakeAnswer::text(500, "<html>" + token + " " + refresh + "</html>", "text/html"),
      // The service echoes what it was sent, or cuts off a reply that carries new tokens.
      FakeAnswer::failure(Json{{"code", "E"}, {"message", "bad token " + token + " " + refresh},
                               {"messageAr", "رمز " + token + " " + refresh}}),
      FakeAnswer::json("{\"success\": true, \"data\": {\"accessToken\": \"" + new_token),
      FakeAnswer::json("{\"success\": true, \"data\": \"" + new_token + "\"}"),
      FakeAnswer::json("{\"success\": true, \"data\": {\"tunnelToken\": \"" + new_token + "\"}}"),
  };
  // What each command holds: the tokens it sends, and the new ones when its reply carries tokens.
  const auto held_by = [&](const api::CommandSpec& spec) {
    std::vector<std::string> held;
    for (const auto& arg : spec.args) {
      // The key decides which sample value was sent: "refreshToken" stands for the refresh token,
      // and any other secret argument is taken to be the access token.
      if (arg.secret) held.push_back(std::string(arg.key) == "refreshToken" ? refresh : token);
    }
    const auto* reading = std::get_if<api::EnvelopeReading>(&spec.reading);
    if (reading != nullptr && reading->rules.reply_holds_secrets) held.push_back(new_token);
    return held;
  };
  // Counts the texts examined, because a loop in which no call failed would otherwise pass without
  // having checked anything.
  std::size_t failures = 0;
  const auto expect_clean = [&](const std::string& error, const std::vector<std::string>& held) {
    ++failures;
    for (const auto& secret : held) EXPECT_EQ(error.find(secret), std::string::npos) << error;
  };
  for (const auto& reply : replies) {
    relay.fake().answer_unscripted(reply);
    for (const auto& spec : api::relay_commands()) {
      const auto result = relay.call(spec.name, args);
      if (!result.ok()) expect_clean(std::string(spec.name) + ": " + result.error(), held_by(spec));
    }
  }
  // A body cut off by the time limit, a token the transport refuses to send, and a service that
  // is not there.
  FakeAnswer late = a_user();
  // The headers arrive at once but the body takes two seconds, far beyond the 200 ms limit of the
  // client below, so the time runs out in the middle of the reply.
  late.body_delay = 2s;
  relay.fake().answer_unscripted(late);
  api::RelayClient impatient(relay.fake().base_url(), api::RelayClientSettings{200ms});
  expect_clean(RelayApiHarness::call_with(impatient, "api_refresh_token", args).error(), {refresh, new_token});
  Json broken = args;
  // A line break inside a header value would start a new header, so the transport rejects the
  // value. Its complaint must not quote the token that caused it.
  broken["accessToken"] = token + "\r\nX-Injected: 1";
  expect_clean(relay.call("api_get_me", broken).error(), {token});
  api::RelayClient nowhere("http://127.0.0.1:1");
  expect_clean(RelayApiHarness::call_with(nowhere, "api_get_me", args).error(), {token});
  // More failures than commands means that at least one command failed under more than one
  // condition.
  EXPECT_GT(failures, api::relay_commands().size());

  const std::string logged = logs.text();
  // Stricter than the check on error texts: none of the three secrets may be in the log, whichever
  // command was running.
  for (const auto& secret : {token, refresh, new_token}) EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
}

// Covers two kinds of quotation: the parser's "; last read: '...'" part and the string value in
// "invalid type: string ...". The text around them must survive, including anything after the
// closing quote, such as "; expected end of input".
TEST(RelayClient, ParseFailuresQuoteAShortStartOfTheReplyOrNothing) {
  struct Case {
    std::string description;
    std::size_t keep;
    std::string expected;
  };
  const std::string parse_error =
      "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while parsing value - invalid "
      "string: missing closing quote";
  const std::vector<Case> cases{
      // Replies that carry tokens: nothing of them.
      {parse_error + "; last read: '\"tok'", 0, parse_error},
      {"invalid type: string \"tok\\\"en\", expected struct TokenResponse", 0,
       "invalid type: a string, expected struct TokenResponse"},
      {"invalid type: integer `5`, expected a string", 0, "invalid type: integer `5`, expected a string"},
      {"missing field `accessToken`", 0, "missing field `accessToken`"},
      // Other replies: the start, in whole characters and escapes.
      {parse_error + "; last read: '\"abcdefghij'", 4, parse_error + "; last read: '\"abc…'"},
      {parse_error + "; last read: '\"abc'", 4, parse_error + "; last read: '\"abc'"},
      {"syntax error while parsing value - invalid literal; last read: 'abcdefgh'; expected end of input", 3,
       "syntax error while parsing value - invalid literal; last read: 'abc…'; expected end of input"},
      {"last read: '\"ééé'", 0, "last read: '\"ééé'"},
      {"x; last read: '\"ééé'", 4, "x; last read: '\"é…'"},
      {"invalid type: string \"abcdefgh\", expected i32", 4, "invalid type: string \"abcd…\", expected i32"},
      {"invalid type: string \"ab\\\"cdef\", expected i32", 3, "invalid type: string \"ab…\", expected i32"},
      {"invalid type: string \"a\\u0001bcd\", expected i32", 6, "invalid type: string \"a…\", expected i32"},
      {"invalid type: string \"ab\", expected i32", 4, "invalid type: string \"ab\", expected i32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // A quotation that already fits comes back without an ellipsis. The "last read" text that
    // lacks the leading "; " is not taken for the parser's addition and stays whole even with a
    // limit of zero.
    EXPECT_EQ(api::with_quotes_cut(c.description, c.keep), c.expected);
  }
}

}  // namespace
}  // namespace qbh
