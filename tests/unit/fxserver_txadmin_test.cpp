/*
 * Drives the txAdmin whitelist read and save commands against a fake txAdmin server, checking what
 * goes over the wire and which texts come back. Most tests run through a command table and
 * dispatcher, so argument decoding is exercised along with the HTTP traffic. The limit tests call
 * the underlying functions directly, because they pass in their own time-out and size cap. A test
 * scripts the fake first, with a login variant, stored settings or a fault on a path, then runs a
 * command, then compares the reply and the requests the fake recorded. The last test exercises the
 * fake itself through a client with a cookie store.
 */
#include "command_layer/command_table.hpp"
#include "command_layer/dispatcher.hpp"
#include "commands/fxserver/txadmin_commands.hpp"
#include "core/http_client.hpp"
#include "core/utf8.hpp"
#include "fakes/fake_txadmin.hpp"
#include "fxserver/txadmin_whitelist.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace qbh {
namespace {

using namespace std::chrono_literals;
using testing::FakeTxAdmin;
using testing::TxAdminFault;
using testing::TxAdminLoginScript;
using testing::TxAdminRecordedRequest;
using testing::TxAdminReply;

constexpr const char* kGet = "txadmin_get_whitelist";
constexpr const char* kSave = "txadmin_save_whitelist";
constexpr const char* kSettingsPath = "/settings/configs";
constexpr const char* kSavePath = "/settings/configs/whitelist";
constexpr const char* kLoginPath = "/auth/password";

// The status wording comes from http::status_text, so tests using this check the sentence around
// it. One read case below spells out a status text literally.
std::string login_refused(int status) {
  return fmt::format("txAdmin login failed (status {}). Check credentials.", http::status_text(status));
}

// Searching backwards from position 0 can match at the very start and nowhere else, so a prefix
// that turns up later in the text does not count.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A port nobody listens on: one a fake held a moment ago.
std::uint16_t closed_port() {
  // The port number is copied out before this object is destroyed at the end of the function,
  // which is what frees the port.
  const FakeTxAdmin gone;
  return gone.port();
}

// The two commands through the dispatcher of a headless app, as the interface calls them.
class TxAdminCommands : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so the dispatcher is built on a still empty
  // table. The tests rely on it seeing commands that are registered afterwards.
  TxAdminCommands() { fxserver::register_txadmin_commands(table_); }

  // Turns the dispatcher's callback into a blocking call. The promise is held by shared pointer
  // because the callback may still exist after a time-out has ended this function. The callback
  // must run at most once, since setting a promise a second time throws.
  app::CommandResult call(const std::string& name, const Json& args) {
    auto settled = std::make_shared<std::promise<app::CommandResult>>();
    auto reply = settled->get_future();
    dispatcher_.invoke(app::CommandCall{name, args, "main",
                                        [settled](app::CommandResult result) { settled->set_value(std::move(result)); }});
    // The bound makes a lost reply fail the test instead of hanging the run. ADD_FAILURE is used
    // because the fatal ASSERT macros need a function returning void; the error returned below
    // lets the caller carry on.
    if (reply.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "no reply from " << name;
      return make_error("no reply");
    }
    return reply.get();
  }

  // Arguments both commands need, filled with the account the fake accepts by default. Passing
  // another password is how a test provokes a refused sign-in.
  static Json access(const FakeTxAdmin& server, const std::string& password = FakeTxAdmin::kDefaultPassword) {
    return Json{{"port", server.port()}, {"username", FakeTxAdmin::kDefaultUsername}, {"password", password}};
  }
  static Json save_args(const FakeTxAdmin& server, const Json& extra) {
    Json out = access(server);
    // A key in extra replaces one of the same name. Null values are copied as null and not
    // dropped, which the save tests need to tell an explicit null from an absent key.
    for (const auto& [key, value] : extra.items()) out[key] = value;
    return out;
  }

  // Runs a command that should succeed. On failure it records the error and returns a null Json,
  // so a caller comparing dumped text gets a second mismatch instead of reading a value that is
  // not there.
  Json ok(const std::string& name, const Json& args) {
    auto result = call(name, args);
    // The streamed part is evaluated when the check fails, so error() is not asked of a successful
    // result.
    EXPECT_TRUE(result.ok()) << name << ": " << result.error();
    return result.ok() ? *result : Json();
  }
  // Counterpart of ok() for commands that should fail. An unexpected success yields an empty
  // string, which then also fails the caller's comparison with the expected text.
  std::string failure(const std::string& name, const Json& args) {
    auto result = call(name, args);
    EXPECT_FALSE(result.ok()) << name << " answered " << (result.ok() ? result->dump() : "");
    return result.ok() ? std::string() : result.error();
  }

  FakeTxAdmin txadmin;
  testing::TestApp test_app;

 private:
  // Declaration order matters: the dispatcher takes both the table and the app's handle, so both
  // must be constructed before it and destroyed after it.
  app::CommandTable table_;
  app::Dispatcher dispatcher_{table_, test_app.handle()};
};

// Compares with the latest login the fake has seen, so call it before anything signs in again. Two
// absent optionals compare equal, hence the extra assertion that a token was really issued.
void expect_login_headers(const TxAdminRecordedRequest& request, const FakeTxAdmin& server) {
  EXPECT_EQ(request.header("Cookie"), server.last_session_cookie());
  EXPECT_EQ(request.header("X-TxAdmin-CsrfToken"), server.last_csrf_token());
  ASSERT_TRUE(server.last_csrf_token().has_value());
}

TEST_F(TxAdminCommands, ReadSignsInThenReadsWithThatSession) {
  txadmin.set_stored_configs(Json{{"whitelist",
                                   {{"mode", "discordRoles"},
                                    {"rejectionMessage", "Apply on our Discord"},
                                    {"discordRoles", {"111", "222"}}}}});
  const Json settings = ok(kGet, access(txadmin));
  // Comparing dumped text pins the key order as well as the values.
  EXPECT_EQ(settings.dump(),
            R"({"mode":"discordRoles","rejectionMessage":"Apply on our Discord","discordRoles":["111","222"]})");

  const auto requests = txadmin.requests();
  // Fatal on purpose: the two index accesses below need exactly this many entries.
  ASSERT_EQ(requests.size(), 2U);
  const auto& login = requests[0];
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.path, kLoginPath);
  EXPECT_EQ(login.header("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(login.body),
            (Json{{"username", FakeTxAdmin::kDefaultUsername}, {"password", FakeTxAdmin::kDefaultPassword}}));
  // No session exists before the first answer, so the login must carry neither cookie nor token.
  EXPECT_FALSE(login.header("Cookie").has_value());
  EXPECT_FALSE(login.header("X-TxAdmin-CsrfToken").has_value());

  const auto& read = requests[1];
  EXPECT_EQ(read.method, "GET");
  EXPECT_EQ(read.target, kSettingsPath);
  expect_login_headers(read, txadmin);
}

TEST_F(TxAdminCommands, EveryCallSignsInAfreshAndKeepsNoSession) {
  ok(kGet, access(txadmin));
  // Copied before the save, because the fake reports just the most recent cookie and the next
  // sign-in replaces it.
  const auto first_cookie = txadmin.last_session_cookie();
  ok(kSave, save_args(txadmin, {{"mode", "adminOnly"}}));
  EXPECT_EQ(txadmin.successful_logins(), 2U);
  EXPECT_NE(txadmin.last_session_cookie(), first_cookie);
  const auto saves = txadmin.requests_to(kSavePath);
  ASSERT_EQ(saves.size(), 1U);
  // The helper compares with the second login, so a save that reused the session of the read would
  // fail here.
  expect_login_headers(saves[0], txadmin);
}

TEST_F(TxAdminCommands, PasswordGoesOnlyIntoTheLoginBody) {
  // Captures from trace level upwards, so that even the most detailed log lines are searched. It
  // has to be set up before the commands run.
  log::Config everything;
  everything.global = log::Level::trace;
  testing::LogCapture logs(everything);
  // A distinctive string, so that the substring searches below cannot hit ordinary text by chance.
  const std::string wrong = "not-the-password-42";
  failure(kGet, access(txadmin, wrong));
  ok(kGet, access(txadmin));
  ok(kSave, save_args(txadmin, {{"mode", "adminOnly"}, {"rejectionMessage", "x"}}));

  // Both passwords are searched for, which covers the refused sign-in as well as the two
  // successful commands.
  for (const auto& secret : {std::string(FakeTxAdmin::kDefaultPassword), wrong}) {
    SCOPED_TRACE(secret);
    EXPECT_FALSE(logs.contains(secret));
    for (const auto& request : txadmin.requests()) {
      // The login body is the one place where the password belongs.
      if (request.path == kLoginPath) continue;
      EXPECT_EQ(request.body.find(secret), std::string::npos) << request.path;
      EXPECT_EQ(request.target.find(secret), std::string::npos) << request.path;
      for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find(secret), std::string::npos) << name;
    }
  }
}

TEST_F(TxAdminCommands, SignInFailuresAnswerTheirTextsForBothCommands) {
  struct Case {
    const char* name;
    std::function<void(FakeTxAdmin&)> script;
    std::string expected;
    // Set where the text ends in a parser's own message. The test then fixes the lead-in and
    // requires some detail after it, without depending on the parser's wording.
    bool prefix_only = false;
    std::string password = FakeTxAdmin::kDefaultPassword;
  };
  const std::vector<Case> cases = {
      {"wrong password", [](FakeTxAdmin&) {}, login_refused(401), false, "wrong"},
      {"refused as forbidden",
       [](FakeTxAdmin& server) { server.set_login(TxAdminLoginScript{.refused_status = 403}); },
       login_refused(403), false, "wrong"},
      {"login answers 500", [](FakeTxAdmin& server) { server.fault(kLoginPath, TxAdminFault::server_error()); },
       login_refused(500)},
      {"no session cookie although a token",
       [](FakeTxAdmin& server) { server.set_login(TxAdminLoginScript{.set_session_cookie = false}); },
       "txAdmin login did not return a session cookie"},
      {"only cookies of other names",
       [](FakeTxAdmin& server) {
         // A Set-Cookie header alone is not enough; a cookie whose name lacks the tx: prefix
         // counts as no session.
         server.set_login(TxAdminLoginScript{.set_session_cookie = false, .extra_cookies = {"theme=dark; Path=/"}});
       },
       "txAdmin login did not return a session cookie"},
      {"a tx: cookie that is not plain text",
       [](FakeTxAdmin& server) {
         // The name fits, but the value holds the bytes C3 A9, which lie outside ASCII. Such a
         // cookie is passed over, and the result reads the same as having none.
         server.set_login(TxAdminLoginScript{.set_session_cookie = false, .extra_cookies = {"tx:s=caf\xc3\xa9; Path=/"}});
       },
       "txAdmin login did not return a session cookie"},
      {"missing CSRF token", [](FakeTxAdmin& server) { server.set_login(TxAdminLoginScript{.csrf = TxAdminLoginScript::Csrf::missing}); },
       "txAdmin login did not return a CSRF token"},
      {"numeric CSRF token", [](FakeTxAdmin& server) { server.set_login(TxAdminLoginScript{.csrf = TxAdminLoginScript::Csrf::number}); },
       "txAdmin login did not return a CSRF token"},
      {"login answer not JSON",
       [](FakeTxAdmin& server) {
         TxAdminReply reply = TxAdminReply::text(200, "<html>txAdmin</html>", "text/html");
         // A usable cookie is supplied so that the missing-cookie text cannot be the answer,
         // whichever of cookie and body is looked at first.
         reply.headers.emplace_back("Set-Cookie", "tx:s=abc; Path=/");
         server.fault(kLoginPath, TxAdminFault::answer(reply));
       },
       "Failed to parse txAdmin login response: ", true},
      {"login answer a JSON array",
       [](FakeTxAdmin& server) {
         // The body is the valid JSON ["csrfToken"], where the word is an element and not a key.
         // The expected failure is therefore the missing token and not a parse error.
         TxAdminReply reply = TxAdminReply::json(Json::array({"csrfToken"}));
         reply.headers.emplace_back("Set-Cookie", "tx:s=abc; Path=/");
         server.fault(kLoginPath, TxAdminFault::answer(reply));
       },
       "txAdmin login did not return a CSRF token"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // A fresh fake per case keeps login scripts, faults and recorded requests from leaking into
    // the next one.
    FakeTxAdmin server;
    entry.script(server);
    const Json args = access(server, entry.password);
    // Both commands run against the same scripted fake, so a script has to hold for two sign-ins
    // in a row.
    for (const char* command : {kGet, kSave}) {
      SCOPED_TRACE(command);
      Json command_args = args;
      // Without mode the save would already fail while its arguments are decoded and would not
      // reach the sign-in.
      if (std::string(command) == kSave) command_args["mode"] = "adminOnly";
      const std::string text = failure(command, command_args);
      if (entry.prefix_only) {
        EXPECT_TRUE(starts_with(text, entry.expected)) << text;
        EXPECT_GT(text.size(), entry.expected.size());
      } else {
        EXPECT_EQ(text, entry.expected);
      }
    }
    // A failed sign-in goes no further.
    EXPECT_TRUE(server.requests_to(kSettingsPath).empty());
    EXPECT_TRUE(server.requests_to(kSavePath).empty());
  }
}

TEST_F(TxAdminCommands, NoTxAdminListeningIsAConnectionFailure) {
  Json args = access(txadmin);
  // The fixture's fake is still running and holds its own port, so the closed port is a different
  // one.
  args["port"] = closed_port();
  for (const char* command : {kGet, kSave}) {
    SCOPED_TRACE(command);
    Json command_args = args;
    // Given to the read as well, which accepts the extra key and still goes on to connect.
    command_args["mode"] = "adminOnly";
    const std::string text = failure(command, command_args);
    EXPECT_TRUE(starts_with(text, "Failed to connect to txAdmin: ")) << text;
    EXPECT_GT(text.size(), std::string("Failed to connect to txAdmin: ").size());
  }
}

// Status 307 asks a client to repeat the same method and body at the new address, so following it
// from the login would send the password to the other server. The second server records whatever
// reaches it and must end up with nothing.
TEST_F(TxAdminCommands, RedirectsAreNotFollowedWithThePasswordOrTheSession) {
  FakeTxAdmin elsewhere;
  for (const char* path : {kLoginPath, kSettingsPath}) {
    SCOPED_TRACE(path);
    // Removes the login redirect of the first round; otherwise the second round would stop at the
    // sign-in and not reach the settings path.
    txadmin.clear_faults();
    TxAdminReply moved = TxAdminReply::text(307, "");
    moved.headers.emplace_back("Location", elsewhere.base_url() + path);
    txadmin.fault(path, TxAdminFault::answer(moved));
    const std::string text = failure(kGet, access(txadmin));
    EXPECT_EQ(text, std::string(path) == kLoginPath
                        ? login_refused(307)
                        : fmt::format("Failed to read txAdmin settings (status {})", http::status_text(307)));
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(TxAdminCommands, SessionCookieIsTheFirstTxCookieUpToItsAttributes) {
  // Adds two decoys: a cookie without the tx: prefix, and a tx: cookie whose value is not ASCII.
  // The read must send back the tx:main pair alone.
  txadmin.set_login(TxAdminLoginScript{.cookie_name = "tx:main",
                                       .extra_cookies = {"theme=dark; Path=/", "tx:bad=caf\xc3\xa9; Path=/"}});
  ok(kGet, access(txadmin));
  const auto reads = txadmin.requests_to(kSettingsPath);
  ASSERT_EQ(reads.size(), 1U);
  ASSERT_TRUE(txadmin.last_session_cookie().has_value());
  // Confirms that the fake's session really uses the scripted name, so that the comparison below
  // means something.
  EXPECT_TRUE(starts_with(*txadmin.last_session_cookie(), "tx:main="));
  EXPECT_EQ(reads[0].header("Cookie"), txadmin.last_session_cookie());
}

// Each field is looked up separately: the stored value if its type fits, then the default block,
// then the built-in disabled, empty text and empty list. A stored mode alone therefore still takes
// its message and roles from the defaults.
TEST_F(TxAdminCommands, EachWhitelistFieldFallsBackOnItsOwn) {
  // These values differ from the built-in ones, so a result shows which level it came from.
  const Json defaults = {{"whitelist", {{"mode", "guildMember"}, {"rejectionMessage", "default text"}, {"discordRoles", {"9"}}}}};
  struct Case {
    const char* name;
    std::optional<Json> stored;
    std::optional<Json> default_configs;
    Json expected;
  };
  // For roles, an array is filtered and not rejected: "1", 2, "3", null and ["4"] become "1" and
  // "3". A plain string "1" is not an array, so the default "9" applies, while an empty array is a
  // valid stored value and stays empty.
  const std::vector<Case> cases = {
      {"stored block lacks the whitelist", Json{{"server", {{"dataPath", "/srv"}}}}, defaults,
       {{"mode", "guildMember"}, {"rejectionMessage", "default text"}, {"discordRoles", {"9"}}}},
      {"stored mode alone", Json{{"whitelist", {{"mode", "adminOnly"}}}}, defaults,
       {{"mode", "adminOnly"}, {"rejectionMessage", "default text"}, {"discordRoles", {"9"}}}},
      {"non-strings among the stored roles", Json{{"whitelist", {{"discordRoles", {"1", 2, "3", nullptr, {"4"}}}}}},
       defaults, {{"mode", "guildMember"}, {"rejectionMessage", "default text"}, {"discordRoles", {"1", "3"}}}},
      {"stored values of other types", Json{{"whitelist", {{"mode", 1}, {"rejectionMessage", nullptr}, {"discordRoles", "1"}}}},
       defaults, {{"mode", "guildMember"}, {"rejectionMessage", "default text"}, {"discordRoles", {"9"}}}},
      {"stored whitelist not an object", Json{{"whitelist", "on"}}, defaults,
       {{"mode", "guildMember"}, {"rejectionMessage", "default text"}, {"discordRoles", {"9"}}}},
      {"an empty stored role list is kept", Json{{"whitelist", {{"discordRoles", Json::array()}}}}, defaults,
       {{"mode", "guildMember"}, {"rejectionMessage", "default text"}, {"discordRoles", Json::array()}}},
      {"neither block", std::nullopt, std::nullopt,
       {{"mode", "disabled"}, {"rejectionMessage", ""}, {"discordRoles", Json::array()}}},
      {"blocks of the wrong type", Json::array({1}), Json("defaults"),
       {{"mode", "disabled"}, {"rejectionMessage", ""}, {"discordRoles", Json::array()}}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // Both blocks are set in each round because the fake is shared; nullopt takes away what the
    // previous round left.
    txadmin.set_stored_configs(entry.stored);
    txadmin.set_default_configs(entry.default_configs);
    EXPECT_EQ(ok(kGet, access(txadmin)).dump(), entry.expected.dump());
  }
}

TEST_F(TxAdminCommands, ReadFailuresAnswerTheirTexts) {
  struct Case {
    const char* name;
    TxAdminFault fault;
    std::string expected;
    bool prefix_only = false;
  };
  // A status outside success, an unparsable body and a logout notice lead to three different
  // texts. The logout arrives as well-formed JSON, so it has to be recognised by its content, and
  // the reason is optional.
  const std::vector<Case> cases = {
      {"server error", TxAdminFault::server_error(),
       fmt::format("Failed to read txAdmin settings (status {})", http::status_text(500))},
      {"not found", TxAdminFault::answer(TxAdminReply::text(404, "no such page")),
       fmt::format("Failed to read txAdmin settings (status {})", http::status_text(404))},
      {"status without a reason phrase", TxAdminFault::answer(TxAdminReply::text(599, "")),
       "Failed to read txAdmin settings (status 599 <unknown status code>)"},
      {"malformed JSON", TxAdminFault::malformed_json(), "Failed to parse txAdmin settings: ", true},
      {"empty body", TxAdminFault::answer(TxAdminReply::text(200, "", "application/json")),
       "Failed to parse txAdmin settings: ", true},
      {"session dropped", TxAdminFault::logout("csrf mismatch"),
       "Failed to read txAdmin settings: txAdmin ended the session (csrf mismatch)"},
      {"session dropped without a reason", TxAdminFault::answer(TxAdminReply::json(Json{{"logout", true}})),
       "Failed to read txAdmin settings: txAdmin ended the session (no reason given)"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // Faulting this path alone leaves the sign-in working, so the failure belongs to the read.
    txadmin.fault(kSettingsPath, entry.fault);
    const std::string text = failure(kGet, access(txadmin));
    if (entry.prefix_only) {
      EXPECT_TRUE(starts_with(text, entry.expected)) << text;
      EXPECT_GT(text.size(), entry.expected.size());
    } else {
      EXPECT_EQ(text, entry.expected);
    }
  }
}

TEST_F(TxAdminCommands, ParseErrorsOfBinaryAnswersStayUtf8) {
  // The bytes FF and FE cannot occur in valid UTF-8. A parser message that quotes its input could
  // carry them into the error text, which must still come out valid.
  txadmin.fault(kSettingsPath, TxAdminFault::answer(TxAdminReply::text(200, "\xff\xfe{", "application/json")));
  const std::string text = failure(kGet, access(txadmin));
  EXPECT_TRUE(starts_with(text, "Failed to parse txAdmin settings: ")) << text;
  EXPECT_TRUE(utf8::is_valid(text));
}

TEST_F(TxAdminCommands, SaveSendsTheWholeBlockAndAnswersTxAdminsReplyUnchanged) {
  // Contains a field with no meaning to the whitelist, to show that the reply is handed through
  // whole and not reduced to known keys.
  const Json answer = {{"type", "success"}, {"message", "Saved!"}, {"refresh", {1, 2}}};
  // This fixes just the reply; the fake still stores the change, which the read at the end depends
  // on.
  txadmin.set_save_answer(TxAdminReply::json(answer));
  const Json result = ok(kSave, save_args(txadmin, {{"mode", "discordRoles"},
                                                    {"rejectionMessage", "Join our Discord first"},
                                                    {"discordRoles", {"3", "1", "2"}}}));
  EXPECT_EQ(result.dump(), answer.dump());

  const auto saves = txadmin.requests_to(kSavePath);
  ASSERT_EQ(saves.size(), 1U);
  EXPECT_EQ(saves[0].method, "POST");
  // The roles go out as 3, 1, 2, so the caller's order is kept and not sorted.
  EXPECT_EQ(saves[0].body,
            R"({"resetKeys":[],"changes":{"whitelist":{"mode":"discordRoles","rejectionMessage":"Join our Discord first","discordRoles":["3","1","2"]}}})");
  EXPECT_EQ(saves[0].header("Content-Type"), "application/json; charset=UTF-8");
  expect_login_headers(saves[0], txadmin);

  // What was saved is what a later read shows.
  EXPECT_EQ(ok(kGet, access(txadmin)).dump(),
            R"({"mode":"discordRoles","rejectionMessage":"Join our Discord first","discordRoles":["3","1","2"]})");
}

// A null argument is treated like an absent one and its key is left out of the body. An empty
// string or empty list is a real value and is sent, so it can clear a setting.
TEST_F(TxAdminCommands, SaveLeavesOutWhatWasNotGiven) {
  struct Case {
    const char* name;
    Json extra;
    // Just the inner whitelist object; the loop wraps it in the constant outer part of the body.
    std::string whitelist;
  };
  const std::vector<Case> cases = {
      {"null message, no roles", {{"mode", "adminOnly"}, {"rejectionMessage", nullptr}}, R"({"mode":"adminOnly"})"},
      {"mode alone", {{"mode", "disabled"}}, R"({"mode":"disabled"})"},
      {"empty values are given values",
       {{"mode", "guildMember"}, {"rejectionMessage", ""}, {"discordRoles", Json::array()}},
       R"({"mode":"guildMember","rejectionMessage":"","discordRoles":[]})"},
      {"roles without a message", {{"mode", "discordRoles"}, {"discordRoles", {"7"}}, {"rejectionMessage", nullptr}},
       R"({"mode":"discordRoles","discordRoles":["7"]})"},
      {"text outside ASCII", {{"mode", "discordRoles"}, {"rejectionMessage", "مرحبا \"quoted\""}},
       R"({"mode":"discordRoles","rejectionMessage":"مرحبا \"quoted\""})"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    ok(kSave, save_args(txadmin, entry.extra));
    // The fake keeps the saves of earlier rounds too, so the last entry is the one this round
    // sent.
    const auto saves = txadmin.requests_to(kSavePath);
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves.back().body, R"({"resetKeys":[],"changes":{"whitelist":)" + entry.whitelist + "}}");
  }
}

TEST_F(TxAdminCommands, SaveFailuresAnswerTheirTexts) {
  const std::string html = "<html><body><h1>Bad Request</h1></body></html>";
  struct Case {
    const char* name;
    TxAdminFault fault;
    std::string expected;
    bool prefix_only = false;
  };
  // A refusal quotes the body after the status, so an empty body leaves the text ending in a colon
  // and a space. The invalid byte FF becomes EF BF BD, the UTF-8 form of the replacement
  // character. A logout notice with status 200 is also reported as a rejection here, with its JSON
  // quoted, unlike the read, which has a text of its own for it.
  const std::vector<Case> cases = {
      {"refused with HTML", TxAdminFault::answer(TxAdminReply::text(400, html, "text/html")),
       fmt::format("txAdmin rejected settings (status {}): {}", http::status_text(400), html)},
      {"server error without a body", TxAdminFault::answer(TxAdminReply::text(500, "")),
       fmt::format("txAdmin rejected settings (status {}): ", http::status_text(500))},
      {"refused with bytes that are not UTF-8", TxAdminFault::answer(TxAdminReply::text(403, "caf\xff")),
       fmt::format("txAdmin rejected settings (status {}): caf\xef\xbf\xbd", http::status_text(403))},
      {"session dropped", TxAdminFault::logout(),
       fmt::format("txAdmin rejected settings (status {}): {}", http::status_text(200),
                   R"({"logout":true,"reason":"session expired"})")},
      {"malformed JSON", TxAdminFault::malformed_json(), "Failed to parse txAdmin response: ", true},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    txadmin.fault(kSavePath, entry.fault);
    const std::string text = failure(kSave, save_args(txadmin, {{"mode", "adminOnly"}}));
    if (entry.prefix_only) {
      EXPECT_TRUE(starts_with(text, entry.expected)) << text;
      EXPECT_GT(text.size(), entry.expected.size());
    } else {
      EXPECT_EQ(text, entry.expected);
    }
  }
}

TEST_F(TxAdminCommands, ArgumentsDecodeUnderTheirKeys) {
  struct Case {
    const char* command;
    Json args;
    std::string expected;
  };
  // Each case has one bad argument, and the text names its key. Port 70000 exceeds the 16-bit
  // maximum of 65535. In the last case the list is fine but its element 2 is not, and the key
  // named is still discordRoles; roles given by a caller are rejected, whereas non-strings among
  // stored roles are skipped on reading.
  const std::vector<Case> cases = {
      {kGet, {{"port", 70000}, {"username", "a"}, {"password", "b"}},
       "invalid args `port` for command `txadmin_get_whitelist`: invalid value: integer `70000`, expected u16"},
      {kGet, {{"port", 40120}, {"password", "b"}},
       "invalid args `username` for command `txadmin_get_whitelist`: command txadmin_get_whitelist missing required key username"},
      {kSave, {{"port", 40120}, {"username", "a"}, {"password", "b"}},
       "invalid args `mode` for command `txadmin_save_whitelist`: command txadmin_save_whitelist missing required key mode"},
      {kSave, {{"port", 40120}, {"username", "a"}, {"password", "b"}, {"mode", "x"}, {"rejectionMessage", 5}},
       "invalid args `rejectionMessage` for command `txadmin_save_whitelist`: invalid type: integer `5`, expected a string"},
      {kSave, {{"port", 40120}, {"username", "a"}, {"password", "b"}, {"mode", "x"}, {"discordRoles", {"1", 2}}},
       "invalid args `discordRoles` for command `txadmin_save_whitelist`: invalid type: integer `2`, expected a string"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.expected);
    EXPECT_EQ(failure(entry.command, entry.args), entry.expected);
  }
}

// The request time-out and the answer cap, with limits small enough to reach in a test.
fxserver::TxAdminAccess access_to(const FakeTxAdmin& server) {
  return {server.port(), FakeTxAdmin::kDefaultUsername, FakeTxAdmin::kDefaultPassword};
}

// Runs a read or a save below the dispatcher, with one result type for both. Either way a sign-in
// comes first, so the limits apply to that request too. The save sends a mode and leaves message
// and roles unset.
Result<Json> run_step(bool save, const FakeTxAdmin& server, const fxserver::TxAdminHttpLimits& limits) {
  if (save) return fxserver::save_txadmin_whitelist(access_to(server), {"adminOnly", std::nullopt, std::nullopt}, limits);
  auto settings = fxserver::get_txadmin_whitelist(access_to(server), limits);
  // The read yields a typed settings value, so its error has to be moved over into the Json
  // result.
  if (!settings) return std::move(settings).take_error();
  return settings->to_json();
}

TEST(TxAdminLimits, AnAnswerSlowerThanTheRequestTimeoutFailsThatStep) {
  struct Case {
    // The request to delay. Steps before it answer normally, so the prefix shows which step ran
    // out of time.
    const char* path;
    bool save;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {kLoginPath, false, "Failed to connect to txAdmin: "},
      {kSettingsPath, false, "Failed to get txAdmin settings: "},
      {kSavePath, true, "Failed to save txAdmin whitelist settings: "},
  };
  // The scripted delay is 100 times this limit, so the time-out comes first even on a slow
  // machine.
  const fxserver::TxAdminHttpLimits limits{.request_timeout = 300ms};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.path);
    FakeTxAdmin server;
    server.fault(entry.path, TxAdminFault::slow(30s));
    auto result = run_step(entry.save, server, limits);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(starts_with(result.error(), entry.prefix)) << result.error();
    // A refused connection shares the login prefix, so this part is what proves that time ran out.
    EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
  }
}

// Runs with the default limits, under which a delay of 200 ms must still count as an ordinary
// answer.
TEST(TxAdminLimits, AnAnswerWithinTheTimeoutIsWaitedFor) {
  FakeTxAdmin server;
  server.fault(kSettingsPath, TxAdminFault::slow(200ms));
  server.fault(kSavePath, TxAdminFault::slow(200ms));
  EXPECT_TRUE(run_step(false, server, {}).ok());
  EXPECT_TRUE(run_step(true, server, {}).ok());
}

TEST(TxAdminLimits, AnOversizedAnswerIsRefusedUnread) {
  FakeTxAdmin server;
  // Large enough for the login answer, which has to get through before the oversized one is
  // requested.
  constexpr std::size_t kCap = 512;
  server.set_stored_configs(Json{{"whitelist", {{"rejectionMessage", std::string(4 * kCap, 'x')}}}});
  // 2048 spaces followed by {} make 2050 bytes of valid JSON, so size is the one reason to refuse
  // it.
  server.set_save_answer(TxAdminReply::text(200, std::string(4 * kCap, ' ') + "{}"));
  const fxserver::TxAdminHttpLimits limits{.max_answer_bytes = kCap};
  auto read = run_step(false, server, limits);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Failed to get txAdmin settings: txAdmin's answer is larger than 512 bytes");
  auto saved = run_step(true, server, limits);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Failed to save txAdmin whitelist settings: txAdmin's answer is larger than 512 bytes");
}

// The same peer serves clients that sign in with a form and keep the cookie in their own store.
TEST(FakeTxAdminPeer, FormSignInWithACookieStoreHoldsASessionUntilItExpires) {
  FakeTxAdmin server;
  server.route("POST", "/player/kick", TxAdminReply::json(Json{{"success", true}}));
  http::ClientOptions options;
  // The client stores the session cookie and sends it by itself, which is why the kick request
  // below sets no Cookie header.
  options.keep_cookies = true;
  http::Client client(options);
  // In form encoding both the plus sign and %20 stand for a space, so this sign-in succeeds only
  // if the fake decodes the two forms.
  auto login = client.send(http::Request{"POST", server.base_url() + kLoginPath,
                                         {{"Content-Type", "application/x-www-form-urlencoded"}},
                                         "username=admin&password=correct+horse%20battery", std::nullopt});
  ASSERT_TRUE(login.ok()) << login.error();
  ASSERT_EQ(login->status, 200);
  const auto token = server.last_csrf_token();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(Json::parse(login->body).value("csrfToken", ""), *token);

  // The token header is written in lower case here, and HTTP header names ignore case. The request
  // is sent twice unchanged, so a different second answer can come only from the server's state.
  const http::Request kick{"POST", server.base_url() + "/player/kick",
                           {{"Content-Type", "application/json"}, {"x-txadmin-csrftoken", *token}},
                           R"({"player":"1","reason":"r"})", std::nullopt};
  auto kicked = client.send(kick);
  ASSERT_TRUE(kicked.ok()) << kicked.error();
  EXPECT_EQ(Json::parse(kicked->body), (Json{{"success", true}}));
  // Shows that the cookie came out of the client's own store.
  EXPECT_EQ(server.requests_to("/player/kick").back().header("Cookie"), server.last_session_cookie());

  server.expire_sessions();
  auto refused = client.send(kick);
  // An expired session is still a completed HTTP exchange, so send() succeeds and the refusal has
  // to be read from the body.
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(Json::parse(refused->body).value("logout", false), true);
}

}  // namespace
}  // namespace qbh
