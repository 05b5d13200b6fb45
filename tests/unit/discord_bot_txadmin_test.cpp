// The bot's txAdmin client against the fake txAdmin: logins, POSTs with their one renewal, GETs,
// the server paths and the player list, what each request carried, and the mends: no redirect is
// followed, bodies are capped, a dropped session is renewed for the player list, form fields are
// encoded, time-outs and the shared client's lock are bounded, and no secret reaches the log.
#include "discord_bot/services/txadmin.hpp"
#include "discord_bot/services/txadmin_lock.hpp"
#include "fakes/fake_txadmin.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <future>
#include <thread>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::FakeTxAdmin;
using testing::TxAdminFault;
using testing::TxAdminRecordedRequest;
using testing::TxAdminReply;

// These are the credentials the fake accepts by default, so a login works unless a row scripts it
// otherwise or changes them with set_credentials.
constexpr const char* kUser = FakeTxAdmin::kDefaultUsername;
constexpr const char* kPassword = FakeTxAdmin::kDefaultPassword;

// Limits for a fake on the same machine: long enough for an ordinary answer, short enough that a
// hang fails the test soon. Only two limits are set here; the others, the body cap among them,
// keep their defaults.
TxAdminLimits quick_limits() {
  TxAdminLimits limits;
  limits.http.request_timeout = 3s;
  limits.lock_wait = 200ms;
  return limits;
}

// The overloads of this helper flatten each kind of result into one line of text, so that a row
// can state its expected outcome as a plain string.
std::string shown(const Result<void>& result) { return result ? "ok" : "error: " + result.error(); }

// "error:" means the call gave no TxAdminResponse at all, while "failed:" means it gave one with
// success unset. Tests rely on that difference: a missing session reads "failed: no session", a
// refused login "error: ...".
std::string shown(const Result<TxAdminResponse>& result) {
  if (!result) return "error: " + result.error();
  return fmt::format("{}: {}", result->success ? "success" : "failed", result->message.value_or("<none>"));
}

std::string shown(const Result<Json>& result) { return result ? "json: " + result->dump() : "error: " + result.error(); }

// The third part is the resolved path, so one string covers both the parsing and the joining:
// /srv/txData with server.cfg ends in /srv/txData/server.cfg, while an absolute cfgPath comes out
// unchanged.
std::string shown(const Result<TxAdminServerPaths>& result) {
  if (!result) return "error: " + result.error();
  return fmt::format("paths: {} | {} | {}", result->data_path, result->cfg_path, txadmin_resolve_server_cfg_path(*result));
}

// An absent optional is printed as "-", which keeps it apart from a value. A player with a null
// id, the name Ben and no identifiers becomes [- Ben -].
std::string shown(const Result<std::vector<TxAdminPlayer>>& result) {
  if (!result) return "error: " + result.error();
  std::string out = "players:";
  for (const auto& player : *result) {
    out += fmt::format(" [{} {} {}]", player.id ? std::to_string(*player.id) : "-", player.name.value_or("-"),
                       player.identifiers ? fmt::format("{}", fmt::join(*player.identifiers, ",")) : "-");
  }
  return out;
}

Result<void> login(TxAdminClient& client) { return txadmin_login(client, kUser, kPassword); }

// Logs in (which must work), then runs `then`.
template <typename Then>
auto after_login(Then then) {
  // `then` is captured by value because the returned lambda is stored in a Row and runs long after
  // after_login has returned.
  return [then](TxAdminClient& client, FakeTxAdmin& fake) {
    // This has to be EXPECT: a fatal ASSERT returns without a value, which a lambda returning a
    // string can't do. After a failed login `then` still runs, and the trace names the row.
    EXPECT_TRUE(login(client)) << "login";
    return then(client, fake);
  };
}

// Keeps the order in which the fake recorded the requests, so comparing the result also proves
// sequence, such as kick, login, kick for a renewal.
std::vector<std::string> methods_and_paths(const std::vector<TxAdminRecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& request : requests) out.push_back(request.method + " " + request.path);
  return out;
}

// One scenario. The loop below runs script, then run, then compares outcome and requests, and
// calls check last.
struct Row {
  std::string name;
  // Prepares the fake before the client exists. May be empty, in which case the fake keeps its
  // default behaviour.
  std::function<void(FakeTxAdmin&)> script;
  std::function<std::string(TxAdminClient&, FakeTxAdmin&)> run;
  std::string outcome;  // the start of what `run` shows
  // The complete list of expected requests in order, logins included, so one retry too many fails
  // the row just as a missing one does.
  std::vector<std::string> requests;
  // Extra assertions for what the outcome and the request list can't show, such as headers, bodies
  // and log lines. The default lets a row leave it out.
  std::function<void(TxAdminClient&, FakeTxAdmin&, const std::string& log)> check = {};
};

// The JSON that kick() should produce. The player id is a string here, not a number, and the first
// row compares the parsed body with this value.
const Json kKickBody = Json{{"player", "7"}, {"reason", "afk"}};

// Has the same signature as Row::run, so it can be handed to after_login as it is, or called from
// a lambda that first disturbs the session.
std::string kick(TxAdminClient& client, FakeTxAdmin&) { return shown(txadmin_kick_player(client, "7", "afk")); }

TEST(TxAdminClient, OperationsAgainstTheFake) {
  const Row rows[] = {
      {"login, then the cookie and token go with the next request", {},
       after_login([](TxAdminClient& client, FakeTxAdmin& fake) { return kick(client, fake); }),
       R"(success: {"success":true})",
       {"POST /auth/password", "POST /player/kick"},
       [](TxAdminClient& client, FakeTxAdmin& fake, const std::string&) {
         // Index 0 is the login made by after_login and index 1 the kick. The login goes out as a
         // form without a token; the kick is JSON and carries both credentials of the session.
         const auto requests = fake.requests();
         EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
         EXPECT_FALSE(requests[0].header("x-txadmin-csrftoken"));
         EXPECT_EQ(requests[1].header("x-txadmin-csrftoken"), fake.last_csrf_token());
         // Looks for the cookie inside the header instead of comparing the whole value, so other
         // text in the Cookie header doesn't matter.
         EXPECT_NE(requests[1].header("Cookie").value_or("").find(*fake.last_session_cookie()), std::string::npos);
         EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
         EXPECT_EQ(Json::parse(requests[1].body), kKickBody);
         EXPECT_EQ(client.csrf_token, fake.last_csrf_token());
       }},
      {"refused login with an error text", [](FakeTxAdmin& fake) { fake.set_credentials(kUser, "another"); },
       [](TxAdminClient& client, FakeTxAdmin&) { return shown(login(client)); },
       "error: txAdmin authentication failed: Wrong username or password!", {"POST /auth/password"}},
      {"401 without an error text",
       [](FakeTxAdmin& fake) {
         // The body has "message" but no "error", so the client can't quote a reason and falls
         // back to the status line followed by the raw body.
         fake.fault("/auth/password", TxAdminFault::answer(TxAdminReply::json(Json{{"message", "no"}}, 401)));
       },
       [](TxAdminClient& client, FakeTxAdmin&) { return shown(login(client)); },
       R"(error: txAdmin auth returned HTTP 401 Unauthorized: {"message":"no"})", {"POST /auth/password"}},
      {"a numeric token clears the stored one", {},
       after_login([](TxAdminClient& client, FakeTxAdmin& fake) {
         // The login in after_login has already stored a string token. The second login succeeds
         // but answers with a number, and the check then wants csrf_token empty: keeping the old
         // token would pair it with a new session.
         testing::TxAdminLoginScript numeric;
         numeric.csrf = testing::TxAdminLoginScript::Csrf::number;
         fake.set_login(numeric);
         return shown(txadmin_authenticate(client));
       }),
       "error: txAdmin auth succeeded but no CSRF token returned", {"POST /auth/password", "POST /auth/password"},
       [](TxAdminClient& client, FakeTxAdmin&, const std::string&) { EXPECT_FALSE(client.csrf_token); }},
      {"a login answer that is not JSON",
       [](FakeTxAdmin& fake) { fake.fault("/auth/password", TxAdminFault::answer(TxAdminReply::text(200, "welcome"))); },
       [](TxAdminClient& client, FakeTxAdmin&) { return shown(login(client)); },
       "error: Failed to parse txAdmin auth response: ", {"POST /auth/password"}},
      {"a POST without a session", {},
       [](TxAdminClient& client, FakeTxAdmin&) { return shown(txadmin_post(client, "/player/kick", kKickBody)); },
       "failed: no session", {"POST /player/kick"}},
      {"a dropped session is renewed once",
       {},
       after_login([](TxAdminClient& client, FakeTxAdmin& fake) {
         // The client still holds its cookie and token, but the fake no longer accepts them. The
         // first kick is refused, the client logs in again with the credentials it remembers, and
         // the repeated kick succeeds.
         fake.expire_sessions();
         return kick(client, fake);
       }),
       R"(success: {"success":true})",
       {"POST /auth/password", "POST /player/kick", "POST /auth/password", "POST /player/kick"},
       [](TxAdminClient&, FakeTxAdmin& fake, const std::string& log) {
         EXPECT_NE(log.find("txAdmin session expired, re-authenticating..."), std::string::npos);
         EXPECT_NE(log.find(kTxAdminLogTarget), std::string::npos);
         // One login from after_login and one from the renewal.
         EXPECT_EQ(fake.successful_logins(), 2U);
         // Index 3 is the repeated kick. It must carry the token from the second login; resending
         // the first request's headers would fail here.
         EXPECT_EQ(fake.requests()[3].header("x-txadmin-csrftoken"), fake.last_csrf_token());
       }},
      {"the renewal's refused login is the answer", {},
       after_login([](TxAdminClient& client, FakeTxAdmin& fake) {
         // Both changes come after the first login, so the session is lost and the remembered
         // password no longer works. The request list ends at the second login: the kick isn't
         // repeated once the renewal fails.
         fake.expire_sessions();
         fake.set_credentials(kUser, "changed meanwhile");
         return kick(client, fake);
       }),
       "error: txAdmin authentication failed: Wrong username or password!",
       {"POST /auth/password", "POST /player/kick", "POST /auth/password"}},
      {"a second logout after the renewal is the answer",
       [](FakeTxAdmin& fake) { fake.fault("/player/kick", TxAdminFault::logout()); }, after_login(kick),
       "failed: no session", {"POST /auth/password", "POST /player/kick", "POST /auth/password", "POST /player/kick"}},
      {"a failure whose body speaks of logout renews",
       [](FakeTxAdmin& fake) {
         // The last argument limits the fault to one request, so the kick repeated after the
         // renewal gets the normal answer. The row above sets no limit, and there the second kick
         // fails too.
         fake.fault("/player/kick", TxAdminFault::answer(TxAdminReply::text(500, "session gone, logout")), 1);
       },
       after_login(kick), R"(success: {"success":true})",
       {"POST /auth/password", "POST /player/kick", "POST /auth/password", "POST /player/kick"}},
      {"another failure is returned as it is",
       [](FakeTxAdmin& fake) { fake.route("POST", "/player/kick", TxAdminReply::json(Json{{"error", "gone"}}, 404)); },
       after_login(kick), R"(failed: HTTP 404 Not Found: {"error":"gone"})", {"POST /auth/password", "POST /player/kick"}},
      {"a GET error without its message",
       [](FakeTxAdmin& fake) { fake.route("GET", "/x", TxAdminReply::json(Json{{"type", "error"}})); },
       after_login([](TxAdminClient& client, FakeTxAdmin&) { return shown(txadmin_get(client, "/x")); }),
       "error: txAdmin error: unknown error", {"POST /auth/password", "GET /x"}},
      {"a GET logout without a reason",
       [](FakeTxAdmin& fake) { fake.fault("/x", TxAdminFault::answer(TxAdminReply::json(Json{{"logout", true}}))); },
       [](TxAdminClient& client, FakeTxAdmin&) { return shown(txadmin_get(client, "/x")); },
       "error: txAdmin session rejected: unknown", {"GET /x"}},
      {"a GET status is tested before the body",
       [](FakeTxAdmin& fake) { fake.fault("/x", TxAdminFault::server_error()); },
       [](TxAdminClient& client, FakeTxAdmin&) { return shown(txadmin_get(client, "/x")); },
       "error: txAdmin returned HTTP 500 Internal Server Error: Internal Server Error", {"GET /x"}},
      {"settings without a configuration path",
       [](FakeTxAdmin& fake) { fake.set_stored_configs(Json{{"server", {{"dataPath", "/srv/txData"}}}}); },
       after_login([](TxAdminClient& client, FakeTxAdmin&) { return shown(txadmin_get_server_paths(client)); }),
       "paths: /srv/txData | server.cfg | /srv/txData/server.cfg", {"POST /auth/password", "GET /settings/configs"}},
      {"settings with an absolute configuration path, after a renewal",
       [](FakeTxAdmin& fake) {
         // An absolute cfgPath must not be joined to dataPath; the third part of the outcome shows
         // it unchanged.
         fake.set_stored_configs(Json{{"server", {{"dataPath", "/srv/txData"}, {"cfgPath", "/etc/fx/server.cfg"}}}});
       },
       [](TxAdminClient& client, FakeTxAdmin&) {
         // This row skips the login and only fills in the credentials. The first GET therefore
         // goes out without a session, and the renewal has something to log in with.
         client.username = kUser;
         client.password = kPassword;
         return shown(txadmin_get_server_paths(client));
       },
       "paths: /srv/txData | /etc/fx/server.cfg | /etc/fx/server.cfg",
       {"GET /settings/configs", "POST /auth/password", "GET /settings/configs"},
       [](TxAdminClient&, FakeTxAdmin&, const std::string& log) {
         // GET renewals log their own wording, different from the POST message checked further up.
         EXPECT_NE(log.find("txAdmin GET session expired, re-authenticating..."), std::string::npos);
       }},
      {"settings that are an empty object",
       [](FakeTxAdmin& fake) {
         // Both sources of settings are removed, so no data path can be found. The error must then
         // tell which level was missing, here storedConfigs itself.
         fake.set_stored_configs(std::nullopt);
         fake.set_default_configs(std::nullopt);
       },
       after_login([](TxAdminClient& client, FakeTxAdmin&) { return shown(txadmin_get_server_paths(client)); }),
       "error: Server data path not found in txAdmin response. storedConfigs present: false, server present: false, "
       "dataPath value: None",
       {"POST /auth/password", "GET /settings/configs"}},
      {"players as objects, with a null id and an extra key, and as an array",
       [](FakeTxAdmin& fake) {
         // Covers both record shapes. In an object a null id or a missing key counts as absent,
         // and the unknown "ping" is ignored; in an array the position decides: id, name,
         // identifiers.
         fake.set_players(Json::parse(R"([{"id": 1, "name": "Ana", "identifiers": ["license:a", "discord:1"]},
                                          {"id": null, "name": "Ben"}, {"id": 3, "name": "Cy", "ping": 40},
                                          [4, "Dee", ["license:d"]]])"));
       },
       after_login([](TxAdminClient& client, FakeTxAdmin&) { return shown(txadmin_get_players(client)); }),
       "players: [1 Ana license:a,discord:1] [- Ben -] [3 Cy -] [4 Dee license:d]",
       {"POST /auth/password", "GET /player/search"},
       [](TxAdminClient&, FakeTxAdmin& fake, const std::string&) {
         // The player list is a GET, yet it carries the token as the POSTs do.
         EXPECT_EQ(fake.requests()[1].header("x-txadmin-csrftoken"), fake.last_csrf_token());
       }},
      {"players answered by an object, whatever the status",
       [](FakeTxAdmin& fake) {
         // The 404 isn't what gets reported: the player list goes on to parse the body, and an
         // object where an array is expected gives the parse error. txadmin_get, by contrast,
         // tests the status first.
         fake.fault("/player/search", TxAdminFault::answer(TxAdminReply::json(Json{{"error", "x"}}, 404)));
       },
       after_login([](TxAdminClient& client, FakeTxAdmin&) { return shown(txadmin_get_players(client)); }),
       "error: Failed to parse players: ", {"POST /auth/password", "GET /player/search"}},
      {"the player list renews a dropped session once",
       [](FakeTxAdmin& fake) { fake.set_players(Json::parse(R"([{"id": 2, "name": "Eve"}])")); },
       after_login([](TxAdminClient& client, FakeTxAdmin& fake) {
         // The same renewal as for POSTs, here for the player list, which must be fetched again
         // after the login and not reported as a parse error.
         fake.expire_sessions();
         return shown(txadmin_get_players(client));
       }),
       "players: [2 Eve -]", {"POST /auth/password", "GET /player/search", "POST /auth/password", "GET /player/search"},
       [](TxAdminClient&, FakeTxAdmin&, const std::string& log) {
         EXPECT_NE(log.find("txAdmin GET session expired, re-authenticating..."), std::string::npos);
       }},
      {"the resource and message commands",
       {},
       after_login([](TxAdminClient& client, FakeTxAdmin& fake) {
         // One after the other: the operands of "+" may run in any order.
         std::string out = shown(txadmin_broadcast(client, "hi"));
         // Only the first answer is compared with the expected "success:", since the outcome is
         // matched by its start. The later commands are covered by the request list and by the
         // bodies in the check.
         out += shown(txadmin_refresh_resources(client));
         out += shown(txadmin_ensure_resource(client, "discord-bridge"));
         out += shown(txadmin_stop_resource(client, "discord-bridge"));
         out += shown(txadmin_ban_player(client, "7", "2 hours", "x"));
         out += shown(txadmin_warn_player(client, "7", "careful"));
         return out + kick(client, fake);
       }),
       "success:",
       {"POST /auth/password", "POST /fxserver/commands", "POST /fxserver/commands", "POST /fxserver/commands",
        "POST /fxserver/commands", "POST /player/ban", "POST /player/warn", "POST /player/kick"},
       [](TxAdminClient&, FakeTxAdmin& fake, const std::string&) {
         // Index 0 is the login, so the commands start at 1. Four of them share the path
         // /fxserver/commands, and only their bodies tell them apart.
         const auto requests = fake.requests();
         EXPECT_EQ(Json::parse(requests[1].body), Json({{"action", "admin_broadcast"}, {"parameter", "hi"}}));
         EXPECT_EQ(Json::parse(requests[2].body), Json({{"action", "refresh_res"}, {"parameter", ""}}));
         EXPECT_EQ(Json::parse(requests[3].body), Json({{"action", "ensure_res"}, {"parameter", "discord-bridge"}}));
         EXPECT_EQ(Json::parse(requests[4].body), Json({{"action", "stop_res"}, {"parameter", "discord-bridge"}}));
         EXPECT_EQ(Json::parse(requests[5].body), Json({{"player", "7"}, {"duration", "2 hours"}, {"reason", "x"}}));
         EXPECT_EQ(Json::parse(requests[6].body), Json({{"player", "7"}, {"reason", "careful"}}));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Installed before the client is created, so that lines logged during its creation are
    // captured too.
    testing::LogCapture log(testing::every_line_config());
    // Each row gets its own fake, so faults, sessions and recorded requests can't leak from one
    // row into the next.
    FakeTxAdmin fake;
    // Calling an empty std::function throws std::bad_function_call, hence the test here and before
    // `check`.
    if (row.script) row.script(fake);
    TxAdminClient client = create_txadmin_client(fake.port(), quick_limits());
    const std::string outcome = row.run(client, fake);
    // Only the start is compared, because some messages end in text this test doesn't fix, such as
    // the detail after "Failed to parse txAdmin auth response: ".
    EXPECT_TRUE(outcome.starts_with(row.outcome)) << outcome;
    EXPECT_EQ(methods_and_paths(fake.requests()), row.requests);
    // Read after `run` has finished, so it holds the lines of the whole exchange, renewals
    // included.
    const std::string text = log.text();
    if (row.check) row.check(client, fake, text);
    // Every level of the log and every answer: no password, no CSRF token.
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(outcome.find(kPassword), std::string::npos);
    // Searches for the common start of the fake's tokens instead of the last token, so one that a
    // renewal has since replaced would be found as well. For port 5000 the text sought is
    // "csrf-5000-".
    const std::string token_prefix = fmt::format("csrf-{}-", fake.port());
    EXPECT_EQ(text.find(token_prefix), std::string::npos);
    EXPECT_EQ(outcome.find(token_prefix), std::string::npos);
  }
}

TEST(TxAdminClient, RedirectsAreAnsweredNotFollowed) {
  // The target of every redirect below. It outlives both rounds, so a single look at its requests
  // at the end covers them all.
  FakeTxAdmin elsewhere;
  // The two codes differ when followed: clients commonly turn a POST into a GET on 302, while 307
  // keeps method and body and would send the login form on to the other server.
  for (const int status : {302, 307}) {
    SCOPED_TRACE(status);
    FakeTxAdmin fake;
    TxAdminClient client = create_txadmin_client(fake.port(), quick_limits());
    // Must come before the faults are set, since one of them replaces the answer of
    // /auth/password.
    ASSERT_TRUE(login(client));
    TxAdminReply moved = TxAdminReply::json(Json::object(), status);
    moved.headers.emplace_back("Location", elsewhere.base_url() + "/auth/password");
    fake.fault("/player/kick", TxAdminFault::answer(moved));
    fake.fault("/auth/password", TxAdminFault::answer(moved));
    // The redirect is reported like any other unsuccessful status. The doubled braces are fmt's
    // escape for the empty JSON body, so 302 gives "failed: HTTP 302 Found: {}".
    EXPECT_EQ(shown(txadmin_post(client, "/player/kick", kKickBody)),
              fmt::format("failed: HTTP {}: {{}}", http::status_text(status)));
    EXPECT_EQ(shown(txadmin_authenticate(client)), fmt::format("error: txAdmin auth returned HTTP {}: {{}}", http::status_text(status)));
  }
  // The proof that nothing was followed: the messages above show only what the client reported,
  // not where it connected.
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(TxAdminClient, BodiesAreCappedAndEveryRequestIsBounded) {
  FakeTxAdmin fake;
  TxAdminLimits limits = quick_limits();
  // Well below the 3 s delay of the slow faults, so those requests must end by the client's
  // time-out and not by a late answer.
  limits.http.request_timeout = 500ms;
  TxAdminClient client = create_txadmin_client(fake.port(), limits);
  ASSERT_TRUE(login(client));

  // 5 << 20 is 5,242,880 bytes, above the cap of 4,194,304 (4 << 20) named in the message.
  fake.fault("/player/kick", TxAdminFault::answer(TxAdminReply::text(200, std::string(std::size_t{5} << 20U, 'x'))));
  EXPECT_EQ(shown(txadmin_kick_player(client, "1", "r")),
            "error: Failed to read txAdmin response: txAdmin's answer is larger than 4194304 bytes");
  // A body of opening brackets would be very deeply nested JSON. The expected "Failed to read"
  // shows that the cap stops it before the parser sees it.
  fake.fault("/player/search", TxAdminFault::answer(TxAdminReply::text(200, std::string(std::size_t{5} << 20U, '['))));
  EXPECT_EQ(shown(txadmin_get_players(client)),
            "error: Failed to read players response: txAdmin's answer is larger than 4194304 bytes");

  // Takes the place of the oversized answer set for this path above. The four calls that follow
  // have separate error prefixes, and each is checked for a time-out of its own.
  fake.fault("/player/kick", TxAdminFault::slow(3s));
  EXPECT_TRUE(shown(txadmin_kick_player(client, "1", "r")).starts_with("error: txAdmin request failed: "));
  fake.fault("/auth/password", TxAdminFault::slow(3s));
  EXPECT_TRUE(shown(txadmin_authenticate(client)).starts_with("error: txAdmin auth request failed: "));
  fake.fault("/x", TxAdminFault::slow(3s));
  EXPECT_TRUE(shown(txadmin_get(client, "/x")).starts_with("error: txAdmin GET request failed: "));
  fake.fault("/player/search", TxAdminFault::slow(3s));
  EXPECT_TRUE(shown(txadmin_get_players(client)).starts_with("error: txAdmin get players failed: "));
}

TEST(TxAdminClient, FormFieldsAreEncodedEachOnItsOwn) {
  // Each special character has a meaning in a form body: & separates fields, = ends a name, +
  // stands for a space and % starts an escape. The last two bytes are one non-ASCII character in
  // UTF-8. Sent raw, the value would break off at the first &.
  const std::string password = "p&a=s+s %\xc3\xbc";
  FakeTxAdmin fake("ad&min=", password);
  testing::LogCapture log(testing::every_line_config());
  TxAdminClient client = create_txadmin_client(fake.port(), quick_limits());
  EXPECT_EQ(shown(txadmin_login(client, "ad&min=", password)), "ok");
  // The fake compares the decoded fields with its own credentials, so one successful login shows
  // that both survived encoding and decoding unchanged.
  EXPECT_EQ(fake.successful_logins(), 1U);
  const std::string body = fake.requests().at(0).body;
  // The raw password must not appear in the body, which shows the encoding took place on the
  // client's side.
  EXPECT_EQ(body.find(password), std::string::npos) << body;
  EXPECT_EQ(log.text().find(password), std::string::npos);
}

TEST(TxAdminClient, PlayerRecordsOfTheWrongShapeAreRefused) {
  // In order: an object instead of a list, ids that are a string, a fraction and one above the
  // 32-bit maximum of 2147483647, a numeric name, a number among the identifiers, an array record
  // with two of its three places, a record that is neither object nor array, and text that isn't
  // JSON. One bad record refuses the whole list.
  for (const char* body : {R"({"id": 1})", R"([{"id": "1"}])", R"([{"id": 1.5}])", R"([{"id": 2147483648}])",
                           R"([{"name": 5}])", R"([{"identifiers": ["a", 1]}])", R"([[1, "a"]])", R"([7])", "nope"}) {
    const auto players = parse_txadmin_players(body);
    // Fatal, because the next line reads error(), which makes sense only for a failed result.
    ASSERT_FALSE(players.ok()) << body;
    EXPECT_TRUE(players.error().starts_with("Failed to parse players: ")) << players.error();
  }
  // The counterpart to the refusals: the lowest 32-bit id is accepted, and null counts as absent
  // in both record shapes, even for all three places of an array.
  const auto negative = parse_txadmin_players(R"([{"id": -2147483648, "identifiers": null}, [null, null, null]])");
  ASSERT_TRUE(negative.ok()) << negative.error();
  EXPECT_EQ(shown(negative), "players: [-2147483648 - -] [- - -]");
  // The path exists but is a number. It is treated as not found, and the message shows the value
  // met, so this case differs from a missing key, which reads "None".
  EXPECT_EQ(shown(server_paths_from_settings(Json::parse(R"({"storedConfigs": {"server": {"dataPath": 5}}})"))),
            "error: Server data path not found in txAdmin response. storedConfigs present: true, server present: true, "
            "dataPath value: Some(5)");
  EXPECT_EQ(shown(server_paths_from_settings(Json::parse(R"({"storedConfigs": {"server": {"dataPath": "/d", "cfgPath": ""}}})"))),
            "paths: /d |  | /d/");
}

TEST(TxAdminClient, TheSharedClientIsLentOneExchangeAtATimeWithinTheBound) {
  TxAdminClientCell empty;
  // A cell that was never filled reports that there is no connection, which callers can tell from
  // the busy error below.
  EXPECT_EQ(lock_txadmin(empty, 50ms).error(), kTxAdminNotConnected);

  TxAdminClientCell cell;
  // Nothing is sent in this test, so the port needs no server behind it.
  cell.put(create_txadmin_client(1, quick_limits()));
  // The lease lasts as long as `held` does, so it has to stay alive through the second attempt.
  auto held = lock_txadmin(cell, 50ms);
  ASSERT_TRUE(held.ok());
  // Tries from another thread while this one keeps the lease. get() waits for the attempt to
  // finish, and the 200 ms bound makes it end with an error instead of waiting for a release that
  // comes only later.
  auto second = std::async(std::launch::async, [&cell] { return lock_txadmin(cell, 200ms); }).get();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), kTxAdminBusy);
  // Given back, it is lent again.
  { auto released = std::move(held); }
  // Only the bool leaves the thread; the lease itself is destroyed there, at the end of the
  // lambda.
  auto third = std::async(std::launch::async, [&cell] { return lock_txadmin(cell, 200ms).ok(); }).get();
  EXPECT_TRUE(third);
}

}  // namespace
}  // namespace qbh::discord_bot
