// The built application in a private X display, driven through WebKitWebDriver: the window and its
// page, the command bridge both ways, blocked browser keys, a drawn screenshot, and one instance only.
// Each test starts its own application in fresh XDG folders.
#include "app/app_context.hpp"
#include "command_layer/command_table.hpp"
#include "command_layer/dispatcher.hpp"
#include "commands/settings/settings.hpp"
#include "fakes/no_update_endpoint.hpp"
#include "platform/process.hpp"
#include "support/png_check.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qbh::testing::webdriver {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr const char* kAppPath = QBH_APP_PATH;
constexpr const char* kAutomationArg = "--automation";
constexpr const char* kPageUrl = "qbh://localhost/index.html";
constexpr const char* kWindowTitle = "QuillBarrow Host";
constexpr const char* kProductName = "QuillBarrow-Host";
constexpr const char* kVersion = "1.1.14";
constexpr std::uint32_t kMinWidth = 900;
constexpr std::uint32_t kMinHeight = 600;
constexpr int kMarker = 42;
// Start-up and web process launch can take a while on a loaded machine.
constexpr milliseconds kPageLoadBound{60'000};
constexpr milliseconds kEventBound{10'000};
constexpr milliseconds kKeyBound{10'000};
constexpr milliseconds kSecondStartBound{30'000};
// Time for a reload or an inspector a blocked key might have started to show itself.
constexpr milliseconds kSettle{500};

// Calls a command and answers {ok: result} or {error: text}, so a rejection is a value to compare.
constexpr const char* kInvokeScript =
    "window.__QBH__.invoke(arguments[0], arguments[1])"
    "  .then(r => done({ok: r === undefined ? null : r}), e => done({error: String(e)}));";

nlohmann::json plain(const Json& value) { return nlohmann::json(value); }

class AppWindowSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = Harness::missing_tools()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(fs::exists(kAppPath)) << kAppPath;
    // The driver, the application it launches and a second start all inherit it.
    updates_ = std::make_unique<NoUpdateEndpoint>();
    BrowserOptions browser;
    browser.binary = kAppPath;
    browser.args = {kAutomationArg};
    auto started = Harness::start(browser);
    ASSERT_TRUE(started) << started.error();
    harness_ = std::move(*started);
    auto loaded = session().wait_until(
        fmt::format("return document.readyState === 'complete' && location.href === {};", Json(kPageUrl).dump()),
        kPageLoadBound);
    ASSERT_TRUE(loaded) << loaded.error();
  }

  Session& session() { return harness_->session(); }

  Json invoke(const std::string& command, const Json& args) {
    auto answer = session().execute_async(kInvokeScript, Json::array({command, args}));
    EXPECT_TRUE(answer) << command << ": " << answer.error();
    return answer ? *answer : Json();
  }

  void set_marker() {
    auto set = session().execute_sync("window.__marker = arguments[0];", Json::array({kMarker}));
    ASSERT_TRUE(set) << set.error();
  }

  // The marker survives only while the page was not reloaded.
  void expect_same_page() {
    auto marker = session().execute_sync("return window.__marker === undefined ? null : window.__marker;");
    ASSERT_TRUE(marker) << marker.error();
    EXPECT_EQ(*marker, Json(kMarker));
    auto address = session().current_url();
    ASSERT_TRUE(address) << address.error();
    EXPECT_EQ(*address, kPageUrl);
  }

  // Declared before the harness, so they outlast the application.
  std::unique_ptr<NoUpdateEndpoint> updates_;
  std::unique_ptr<Harness> harness_;
};

TEST_F(AppWindowSmoke, WindowShowsTheInterfacePage) {
  auto address = session().current_url();
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(*address, kPageUrl);
  auto title = session().title();
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(*title, kWindowTitle);
  auto text = session().execute_sync("return document.body.textContent;");
  ASSERT_TRUE(text) << text.error();
  ASSERT_TRUE(text->is_string()) << text->dump();
  EXPECT_NE(text->get<std::string>().find(kProductName), std::string::npos) << *text;
  EXPECT_NE(text->get<std::string>().find(kVersion), std::string::npos) << *text;
}

TEST_F(AppWindowSmoke, BridgeAnswersCommandsAndRejectsBadCalls) {
  const std::string notify = "send_notification";
  struct Case {
    const char* name;
    std::string command;
    Json args;
    nlohmann::json expected;
  };
  const std::vector<Case> cases = {
      {"settings of a fresh profile", "get_settings", Json::object(),
       {{"ok", plain(settings::AppSettings{}.to_json())}}},
      {"unknown command", "nope", Json::object(), {{"error", fmt::format(app::kCommandNotFound, "nope")}}},
      {"argument of the wrong type", notify, Json{{"title", 5}, {"body", "B"}},
       {{"error", fmt::format(app::kInvalidArgs, "title", notify, "invalid type: integer `5`, expected a string")}}},
      {"missing argument", notify, Json{{"body", "B"}},
       {{"error", fmt::format(app::kInvalidArgs, "title", notify, fmt::format(app::kMissingKey, notify, "title"))}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(plain(invoke(test.command, test.args)), test.expected);
  }
}

TEST_F(AppWindowSmoke, BridgeRefusesDeepOrNonTextCallsAndGoesOn) {
  set_marker();
  // Straight to the channel, past the bridge script: what a hostile script in the page could post.
  auto answers = session().execute_async(
      "const post = (value) => window.webkit.messageHandlers.qbh.postMessage(value)"
      "  .then(text => JSON.parse(text), error => ({thrown: String(error)}));"
      "const deep = '{\"cmd\": \"get_settings\", \"args\": ' + '['.repeat(400000) + ']'.repeat(400000) + '}';"
      "let nested = []; for (let i = 0; i < 1000; i++) nested = [nested];"
      "Promise.all([post(deep), post(nested), post({cmd: 'get_settings'})]).then(done);");
  ASSERT_TRUE(answers) << answers.error();
  EXPECT_EQ(plain(*answers), nlohmann::json::parse(R"([
      {"err": "malformed command call: nested deeper than 256 levels"},
      {"err": "malformed command call: not JSON text"},
      {"err": "malformed command call: not JSON text"}])"));

  // Far deeper still, as a value: the web view may never deliver it, and the window goes on either way.
  auto posted = session().execute_sync(
      "let nested = []; for (let i = 0; i < 400000; i++) nested = [nested];"
      "window.webkit.messageHandlers.qbh.postMessage(nested).catch(() => {}); return true;");
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(plain(invoke("get_settings", Json::object())), nlohmann::json({{"ok", plain(settings::AppSettings{}.to_json())}}));
  expect_same_page();
}

TEST_F(AppWindowSmoke, BridgeDeliversEventsToListeners) {
  auto listening = session().execute_sync(
      "window.__payloads = [];"
      "window.__QBH__.listen(arguments[0], e => window.__payloads.push(e.payload));",
      Json::array({settings::kShowNotificationEvent}));
  ASSERT_TRUE(listening) << listening.error();

  EXPECT_EQ(plain(invoke("send_notification", Json{{"title", "T"}, {"body", "B"}})), nlohmann::json({{"ok", nullptr}}));
  auto payloads = session().wait_until("return window.__payloads.length > 0 && window.__payloads;", kEventBound);
  ASSERT_TRUE(payloads) << payloads.error();
  EXPECT_EQ(plain(*payloads), nlohmann::json::parse(R"([{"title":"T","body":"B"}])"));
}

TEST_F(AppWindowSmoke, BlockedBrowserKeysDoNothing) {
  set_marker();
  // The recorder sits behind the page's own key handling on window, so it sees what that left of each key.
  auto recording = session().execute_sync(
      "window.__keys = [];"
      "window.addEventListener('keydown', e => window.__keys.push({key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey,"
      "  prevented: e.defaultPrevented}), true);"
      "return [innerWidth, innerHeight];");
  ASSERT_TRUE(recording) << recording.error();
  const Json viewport = *recording;

  for (const auto& keys : std::vector<std::vector<std::string_view>>{{kControl, "r"}, {kF5}, {kControl, kShift, "I"}}) {
    auto typed = session().perform_keys(chord(keys));
    ASSERT_TRUE(typed) << typed.error();
  }
  // An ordinary key afterwards proves keys reach the page at all, so the checks below are not empty.
  auto typed = session().perform_keys(chord({"a"}));
  ASSERT_TRUE(typed) << typed.error();
  auto keys = session().wait_until("return window.__keys.some(k => k.key === 'a') && window.__keys;", kKeyBound);
  ASSERT_TRUE(keys) << keys.error();
  auto settled = session().execute_async("setTimeout(() => done(true), arguments[0]);", Json::array({kSettle.count()}));
  ASSERT_TRUE(settled) << settled.error();

  expect_same_page();
  // Ctrl+Shift+I would dock the inspector into the window and shrink the page.
  auto size = session().execute_sync("return [innerWidth, innerHeight];");
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(plain(*size), plain(viewport));

  // A blocked key either never reaches the page or arrives with its default action cancelled.
  for (const auto& key : plain(*keys)) {
    const std::string name = key["key"].get<std::string>();
    const bool blocked = name == "F5" || ((name == "r" || name == "R" || name == "i" || name == "I") && key["ctrl"] == true);
    if (blocked) {
      EXPECT_TRUE(key["prevented"].get<bool>()) << key.dump();
    } else if (name == "a") {
      EXPECT_FALSE(key["prevented"].get<bool>()) << key.dump();
    }
  }
}

TEST_F(AppWindowSmoke, ScreenshotShowsADrawnWindow) {
  // Two animation frames: the page has been painted at least once after loading.
  auto painted = session().execute_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  ASSERT_TRUE(painted) << painted.error();
  auto shot = session().screenshot();
  ASSERT_TRUE(shot) << shot.error();
  auto summary = png::inspect(*shot);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_FALSE(summary->blank);
  EXPECT_GE(summary->width, kMinWidth);
  EXPECT_GE(summary->height, kMinHeight);
}

TEST_F(AppWindowSmoke, SecondStartHandsOverAndExits) {
  set_marker();
  // Same display, bus and XDG folders: the environment this process set up, inherited.
  auto second = platform::run_captured({.argv = {kAppPath}}, "", kSecondStartBound);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->status.success()) << second->status.describe() << "\n" << second->stderr_text;
  expect_same_page();
  auto title = session().title();
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(*title, kWindowTitle);
}

}  // namespace
}  // namespace qbh::testing::webdriver
