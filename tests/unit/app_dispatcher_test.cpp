/*
 * Checks how page calls are read, matched to a command, decoded into typed arguments and answered.
 * Page text first becomes a name with JSON arguments; a dispatcher then looks the name up in a
 * command table, decodes the arguments and hands the body's result or an error text to the reply
 * callback. Some tests run the application's own table through TestApp, while others fill a small
 * table to reach integer widths, optional arguments, run modes and exceptions. Error texts are
 * compared whole in the dispatcher tests, so a change of wording there fails them. Mode::once
 * replies are read straight after invoke, whereas Mode::task replies are awaited through promises.
 */
#include "command_layer/command_table.hpp"
#include "command_layer/dispatcher.hpp"
#include "shell/page_call.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace qbh {
namespace {

using app::Arg;
using app::args;
using app::Mode;
using app::OptArg;

// One row of the real-command test: the call to make and the exact error text it must give. The
// name only labels the row in failure output.
struct DecodeCase {
  const char* name;
  const char* command;
  Json args;
  std::string expected_error;  // empty: the call succeeds
};

// Each row is either accepted, with name and dumped arguments compared exactly, or refused, with
// only the start of the error compared. The rows also fix that a missing args member reads as an
// empty object while an explicit null stays null, and that the order of members does not matter.
TEST(PageCall, ReadsNameAndArgumentsAndRefusesWhatIsNoCall) {
  struct Case {
    const char* text;
    const char* name;       // empty: refused
    const char* args_json;  // or the start of the error
  };
  // Valid JSON of the wrong shape, such as a numeric cmd or a top-level array, needs only the bare
  // refusal text. Rows for text that does not parse, the empty string among them, end in a colon
  // and a blank, so they also require the form that carries a detail.
  const std::vector<Case> cases = {
      {R"({"cmd":"read_file","args":{"path":"a.txt"}})", "read_file", R"({"path":"a.txt"})"},
      {R"({"cmd":"get_settings"})", "get_settings", "{}"},
      {R"({"args":{},"cmd":"x"})", "x", "{}"},
      {R"({"cmd":"x","args":null})", "x", "null"},
      {R"({"cmd":1})", "", "malformed command call"},
      {R"(["read_file"])", "", "malformed command call"},
      {"{\"cmd\":", "", "malformed command call: "},
      {"", "", "malformed command call: "},
  };
  for (const auto& c : cases) {
    auto call = shell::read_page_call(c.text);
    if (*c.name != '\0') {
      ASSERT_TRUE(call) << c.text << ": " << call.error();
      EXPECT_EQ(call->name, c.name) << c.text;
      EXPECT_EQ(call->args.dump(), c.args_json) << c.text;
    } else {
      ASSERT_FALSE(call) << c.text;
      EXPECT_TRUE(call.error().starts_with(c.args_json)) << c.text << ": " << call.error();
    }
  }
  // Deep nesting is a refusal, not a crash.
  const std::string deep = R"({"cmd":"x","args":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The text holds 100000 nested arrays with balanced brackets, so it is refused for its depth and
  // not for a syntax error.
  auto deep_call = shell::read_page_call(deep);
  ASSERT_FALSE(deep_call);
  EXPECT_TRUE(deep_call.error().starts_with("malformed command call: ")) << deep_call.error();
}

TEST(DispatcherDecoding, ErrorTextsOfTheRealCommands) {
  testing::TestApp app;
  // The text before the colon names the command's argument, even when the fault lies inside a
  // record: a string in minimizeToTray is reported against settings, without naming the member. A
  // missing member is named after the colon. When both tokens have the wrong type, only
  // accessToken is reported.
  const std::vector<DecodeCase> cases = {
      {"missing required key", "save_tokens", {{"accessToken", "a"}},
       "invalid args `refreshToken` for command `save_tokens`: command save_tokens missing required key refreshToken"},
      {"wrong type", "path_exists", {{"path", 5}},
       "invalid args `path` for command `path_exists`: invalid type: integer `5`, expected a string"},
      {"null for a required text", "secure_store_get", {{"key", nullptr}},
       "invalid args `key` for command `secure_store_get`: invalid type: null, expected a string"},
      {"first failing argument decides", "save_tokens", {{"accessToken", true}, {"refreshToken", 1}},
       "invalid args `accessToken` for command `save_tokens`: invalid type: boolean `true`, expected a string"},
      {"record with a missing member", "save_settings",
       {{"settings", {{"language", "en"}, {"minimizeToTray", true}, {"startOnBoot", false}, {"notifications", true}}}},
       "invalid args `settings` for command `save_settings`: missing field `theme`"},
      {"record member of the wrong type", "save_settings",
       {{"settings",
         {{"language", "en"}, {"theme", "x"}, {"minimizeToTray", "false"}, {"startOnBoot", false}, {"notifications", true}}}},
       "invalid args `settings` for command `save_settings`: invalid type: string \"false\", expected a boolean"},
      {"record that is not an object", "save_settings", {{"settings", "en"}},
       "invalid args `settings` for command `save_settings`: invalid type: string \"en\", expected struct AppSettings"},
      {"arguments that are not an object count as empty", "path_exists", Json::array({1}),
       "invalid args `path` for command `path_exists`: command path_exists missing required key path"},
      {"extra members are ignored", "has_tokens", {{"anything", 1}, {"else", {1, 2}}}, ""},
      {"name with a capital letter", "Save_tokens", Json::object(), "Command Save_tokens not found"},
      {"name with a trailing blank", "save_tokens ", Json::object(), "Command save_tokens  not found"},
      {"name the table lacks", "disconnect_tunnel", Json::object(), "Command disconnect_tunnel not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is passed on unchanged, neither trimmed nor case-folded. That is why the row with
    // the trailing blank expects two blanks before "not found": one from the name and one from the
    // message.
    auto result = app.call(c.command, c.args);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.expected_error);
    }
    // The decoding alone (what the fuzz target runs) answers exactly as the call did.
    if (const auto* command = app.core().table().find(c.command)) {
      // Rows whose name is not in the table never get here, because find gives null for them and
      // there is nothing to decode.
      const auto checked = command->check_args(app::Payload(c.args));
      EXPECT_EQ(checked.ok(), result.ok());
      if (!checked.ok()) {
        EXPECT_EQ(checked.error(), result.error());
      }
    }
  }
  // None of the failed calls reached a body: nothing was stored.
  EXPECT_FALSE(std::filesystem::exists(app.xdg().app_data_dir() / ".auth"));
  // The one row that succeeds, has_tokens, must not create either file, so their absence holds for
  // the whole list.
  EXPECT_FALSE(std::filesystem::exists(app.xdg().app_data_dir() / "settings.json"));
}

// Uses arguments that decode without error, so the missing .auth entry shows that check_args stops
// before the body and not that bad input held it back.
TEST(DispatcherDecoding, CheckingArgumentsRunsNoBody) {
  testing::TestApp app;
  const auto* save = app.core().table().find("save_tokens");
  ASSERT_NE(save, nullptr);
  EXPECT_TRUE(save->check_args(app::Payload(Json{{"accessToken", "a"}, {"refreshToken", "r"}})).ok());
  EXPECT_FALSE(std::filesystem::exists(app.xdg().app_data_dir() / ".auth"));
}

// A bytes payload has no keys to look up, so a required argument fails with a text of its own,
// different from the one for a missing key. A command that requires no arguments still succeeds
// with such a payload.
TEST(DispatcherDecoding, BytesPayloadFailsRequiredArguments) {
  testing::TestApp app;
  auto result = app.call_bytes("secure_store_get");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "invalid args `key` for command `secure_store_get`: command secure_store_get expected a value for key key "
            "but the IPC call used a bytes payload");
  EXPECT_TRUE(app.call_bytes("has_tokens").ok());
}

// A table of our own exercises every decoder width and the optional rules.
class TypedArguments : public ::testing::Test {
 protected:
  // Registers one command that echoes its decoded arguments, so a test can see what the body
  // received. Only port is required.
  TypedArguments() {
    table_.add("widths", Mode::once,
               args(Arg<std::uint16_t>{"port"}, OptArg<std::int32_t>{"delta"}, OptArg<std::uint64_t>{"big"},
                    OptArg<std::vector<std::string>>{"names"}),
               [](const app::AppHandle&, std::uint16_t port, std::optional<std::int32_t> delta,
                  std::optional<std::uint64_t> big, std::optional<std::vector<std::string>> names) -> Result<Json> {
                 Json out = Json::object();
                 out["port"] = port;
                 // An absent optional is written as null, so the output has the same four members
                 // whatever was passed.
                 out["delta"] = delta ? Json(*delta) : Json(nullptr);
                 out["big"] = big ? Json(*big) : Json(nullptr);
                 out["names"] = names ? Json(*names) : Json(nullptr);
                 return out;
               });
  }

  // Runs the command through a fresh dispatcher and returns its reply. The callback writes to a
  // local by reference, so this works only for a command that answers before invoke returns; a
  // Mode::task command could write after the local is gone.
  app::CommandResult call(const Json& arguments) {
    app::Dispatcher dispatcher(table_, app_.handle());
    std::optional<app::CommandResult> reply;
    dispatcher.invoke({"widths", arguments, "main", [&](app::CommandResult r) { reply.emplace(std::move(r)); }});
    EXPECT_TRUE(reply.has_value()) << "an at-once command answers before invoke returns";
    // Falls back to an error when no reply came, so the caller gets a result to inspect instead of
    // an empty optional being dereferenced.
    return reply ? std::move(*reply) : app::CommandResult(make_error("no reply"));
  }

  testing::TestApp app_;
  app::CommandTable table_;
};

// Rows sit on both sides of each limit: 65535 passes as u16 and 65536 fails, -2147483648 passes as
// i32 and 2147483648 fails. An integer outside the range is an "invalid value", while a fraction
// or a string is an "invalid type"; the string "80" is not converted.
TEST_F(TypedArguments, IntegersAreRangeCheckedForTheirWidth) {
  struct Case {
    Json args;
    std::string expected_error;
  };
  const std::string prefix = "invalid args `port` for command `widths`: ";
  const std::vector<Case> cases = {
      {{{"port", 65535}}, ""},
      {{{"port", 0}}, ""},
      {{{"port", 65536}}, prefix + "invalid value: integer `65536`, expected u16"},
      {{{"port", -1}}, prefix + "invalid value: integer `-1`, expected u16"},
      {{{"port", 1.5}}, prefix + "invalid type: floating point `1.5`, expected u16"},
      {{{"port", "80"}}, prefix + "invalid type: string \"80\", expected u16"},
      {{{"port", 1}, {"delta", -2147483648LL}}, ""},
      {{{"port", 1}, {"delta", 2147483648LL}},
       "invalid args `delta` for command `widths`: invalid value: integer `2147483648`, expected i32"},
      {{{"port", 1}, {"big", 18446744073709551615ULL}}, ""},
      {{{"port", 1}, {"big", -5}}, "invalid args `big` for command `widths`: invalid value: integer `-5`, expected u64"},
      {{{"port", 1}, {"names", {"a", 2}}},
       "invalid args `names` for command `widths`: invalid type: integer `2`, expected a string"},
      {{{"port", 1}, {"names", "a"}},
       "invalid args `names` for command `widths`: invalid type: string \"a\", expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto result = call(c.args);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.expected_error);
    }
  }
}

// Passing null for an optional argument must give the same output as leaving it out, unlike a
// required text, where null is a type error.
TEST_F(TypedArguments, NullOrMissingOptionalIsAbsent) {
  auto with_null = call({{"port", 7}, {"delta", nullptr}, {"big", nullptr}});
  auto missing = call({{"port", 7}});
  ASSERT_TRUE(with_null.ok());
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*with_null, *missing);
  EXPECT_TRUE((*missing)["delta"].is_null());
}

TEST(DispatcherModes, SpawnedCallsOverlapAndEachGetsItsOwnReply) {
  testing::TestApp app;
  app::CommandTable table;
  std::atomic<int> inside{0};
  std::promise<void> both_inside;
  auto both_inside_future = both_inside.get_future().share();
  table.add("slow_echo", Mode::task, args(Arg<std::string>{"text"}),
            [&](const app::AppHandle&, std::string text) -> Result<std::string> {
              // The increment is atomic, so with two calls exactly one of them sees 2 and sets the
              // promise. Setting it twice would throw.
              if (++inside == 2) both_inside.set_value();
              // Each call waits until the other is running too: only concurrent calls get past this.
              if (both_inside_future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                // If calls ran one after the other, the first would wait its ten seconds alone and
                // end here, so the test fails with a message instead of hanging.
                return make_error("calls did not overlap");
              }
              return text;
            });
  app::Dispatcher dispatcher(table, app.handle());
  std::promise<app::CommandResult> first, second;
  const auto caller = std::this_thread::get_id();
  // Atomic because the two replies may arrive on different threads.
  std::atomic<bool> replied_on_caller{false};
  dispatcher.invoke({"slow_echo", Json{{"text", "one"}}, "main", [&](app::CommandResult r) {
                       replied_on_caller = replied_on_caller || std::this_thread::get_id() == caller;
                       // The promise is set last, since the test thread may read the flag as soon
                       // as both futures are ready.
                       first.set_value(std::move(r));
                     }});
  dispatcher.invoke({"slow_echo", Json{{"text", "two"}}, "main", [&](app::CommandResult r) {
                       replied_on_caller = replied_on_caller || std::this_thread::get_id() == caller;
                       second.set_value(std::move(r));
                     }});
  // Both replies are awaited before the first ASSERT, which returns from the test on failure.
  // Otherwise a call still running could use the promises and other locals after they are
  // destroyed.
  auto one = first.get_future().get();
  auto two = second.get_future().get();
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ(*one, "one");
  EXPECT_EQ(*two, "two");
  EXPECT_FALSE(replied_on_caller);
}

TEST(DispatcherModes, SpawnedCommandDecodesOnItsTaskAndReportsArgumentErrors) {
  testing::TestApp app;
  app::CommandTable table;
  table.add("needs_key", Mode::task, args(Arg<std::string>{"key"}),
            [](const app::AppHandle&, const std::string&) -> Result<void> { return success(); });
  app::Dispatcher dispatcher(table, app.handle());
  std::promise<app::CommandResult> settled;
  // True means only that the name was found and the call taken on. The missing key is reported
  // later through the callback, so a caller must look at the reply as well.
  EXPECT_TRUE(dispatcher.invoke_handler({"needs_key", Json::object(), "main",
                                         [&](app::CommandResult r) { settled.set_value(std::move(r)); }}));
  auto result = settled.get_future().get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "invalid args `key` for command `needs_key`: command needs_key missing required key key");
  // For an unknown name the return value is the signal, which is why the callback here does
  // nothing.
  EXPECT_FALSE(dispatcher.invoke_handler({"nope", Json::object(), "main", [](app::CommandResult) {}}));
}

// An exception must not escape invoke; it comes back as a normal error reply made of the command
// name, "failed:" and the exception's text.
TEST(DispatcherModes, ExceptionInABodyBecomesAnErrorText) {
  testing::TestApp app;
  app::CommandTable table;
  table.add("throws", Mode::once, [](const app::AppHandle&) -> Result<void> { throw std::runtime_error("boom"); });
  app::Dispatcher dispatcher(table, app.handle());
  std::optional<app::CommandResult> reply;
  dispatcher.invoke({"throws", Json::object(), "main", [&](app::CommandResult r) { reply.emplace(std::move(r)); }});
  // Checks that a reply exists before looking into it, and stops here on failure because the next
  // line dereferences it.
  ASSERT_TRUE(reply && !reply->ok());
  EXPECT_EQ(reply->error(), "throws failed: boom");
}

}  // namespace
}  // namespace qbh
