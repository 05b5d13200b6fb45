// The GUI harness itself, against WebKitGTK's MiniBrowser and pages from a loopback server: the private
// display, the driver's life cycle, scripts, keys and screenshots. The application's own smoke tests
// rely on each of these.
#include "support/png_check.hpp"
#include "support/webdriver.hpp"
#include "support/xvfb.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include "core/unique_fd.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace qbh::testing::webdriver {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// An absolute path with the x86_64 multiarch directory in it. On a machine that keeps MiniBrowser
// elsewhere, skip_reason() reports it as not installed and the browser tests skip instead of
// failing.
constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// Handed to the browser through mini_browser(). It has to stay above the 300 ms that the
// asynchronous script below takes to answer, and the case that never calls done waits it out in
// full, so raising it slows the suite.
constexpr milliseconds kScriptTimeout{3'000};
// An upper limit for waits that are expected to succeed. It can be generous because such a wait
// ends as soon as the script's answer arrives.
constexpr milliseconds kWaitBound{10'000};
// For the wait that is meant to run out. Its whole length is added to the run, hence the smaller
// bound.
constexpr milliseconds kShortBound{1'000};
// Long enough for the flag to be still null when polling begins, and far below kWaitBound so that
// the wait succeeds with room to spare.
constexpr milliseconds kLateAnswer{300};

// The title and the text are repeated as literals inside kPageHtml, so a change to one must be
// made in both places.
constexpr const char* kPageTitle = "Harness Page";
constexpr const char* kPageText = "served over loopback";
// Two properties of this page are relied on below: the red block on white keeps its screenshot
// from being blank, and the body has exactly two child elements, the paragraph and the block,
// which the idle page test counts.
constexpr const char* kPageHtml =
    "<!doctype html><html><head><title>Harness Page</title></head>"
    "<body style='margin:0;background:#fff'><p>served over loopback</p>"
    "<div style='width:200px;height:100px;background:#c03'></div></body></html>";
// One colour edge to edge: a blank screenshot by construction.
constexpr const char* kSolidHtml =
    "<!doctype html><html><head><title>Solid</title></head><body style='margin:0;background:#2a6;height:100vh'>"
    "</body></html>";

// Gives the first missing requirement as the text for GTEST_SKIP, or nothing when the tests can
// run. The harness's own tools are looked at before the browser.
std::optional<std::string> skip_reason() {
  if (auto missing = Harness::missing_tools()) return missing;
  if (!fs::exists(kMiniBrowser)) return fmt::format("{} is not installed", kMiniBrowser);
  return std::nullopt;
}

// MiniBrowser accepts control by a WebDriver only when started with --automation. The options come
// back by value, so a test can alter its own copy, as the refused session below does with the
// binary.
BrowserOptions mini_browser() {
  BrowserOptions options;
  options.binary = kMiniBrowser;
  options.args = {"--automation"};
  options.script_timeout = kScriptTimeout;
  return options;
}

// Keeps an unset variable apart from one set to an empty text, which matters when the life cycle
// test compares values before and after. The text is copied because the pointer from getenv may
// not survive a later change of the environment.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The first byte of the X server's answer to a connection setup without any authorisation:
// 0 refused, 1 accepted, 2 more authentication wanted; none when the exchange fails.
std::optional<int> setup_without_cookie(const fs::path& socket_path) {
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::nullopt;
  // Zeroed first because the copy below brings no terminator: the bytes after the path are what
  // end it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  // Equality is refused as well, to leave room for the terminating zero. With Linux's 108-byte
  // sun_path the longest path accepted has 107 characters.
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::copy(path.begin(), path.end(), address.sun_path);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  // Little-endian, protocol 11.0, empty authorisation name and data.
  constexpr std::array<std::uint8_t, 12> kSetup{'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // A short write counts as a failed exchange; the request is only 12 bytes, so there is no loop
  // to send a remainder.
  if (::write(fd.get(), kSetup.data(), kSetup.size()) != static_cast<ssize_t>(kSetup.size())) return std::nullopt;
  std::uint8_t status = 0xFF;
  // Only the status byte matters, so the rest of the answer stays unread. A server that closes the
  // connection first makes read return 0, which ends here as no answer.
  if (::read(fd.get(), &status, 1) != 1) return std::nullopt;
  return status;
}

// Signal 0 delivers nothing and only checks that the process exists. ESRCH alone counts as gone:
// EPERM would mean a live process of another user, and a zombie still exists until its parent has
// reaped it. The guard on pid keeps 0 and negative values, which address groups of processes, away
// from kill, so a pid still at its initial -1 reads as not gone.
bool process_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Pages for the browser, on an ephemeral loopback port, served from a thread for the suite's life.
class PageServer {
 public:
  // The order matters: the routes are registered before the thread starts to serve, and port_ is
  // set before the constructor returns, so url() is usable at once.
  PageServer() {
    server_.Get("/page.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kPageHtml, "text/html; charset=utf-8");
    });
    server_.Get("/solid.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kSolidHtml, "text/html; charset=utf-8");
    });
    // The socket listens once bound, so the browser's first request simply waits for the loop.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() makes listen_after_bind() return, which lets the join finish. Without the join,
  // destroying a joinable std::thread would terminate the test program.
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  // The serving thread holds a pointer to this object, so it must stay where it was built.
  // Deleting the copies also keeps the compiler from supplying moves.
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// One browser for the whole suite: MiniBrowser starts in a second or two, and these tests only read.
class WebDriverHarness : public ::testing::Test {
 protected:
  // The assignment inside the condition is intended: it stores the reason and tests whether there
  // is one. A failed start is stored too rather than asserted here, and SetUp() then reports it
  // for each test. The page server comes up before the browser that will ask it for pages.
  static void SetUpTestSuite() {
    if ((skip_ = skip_reason())) return;
    server_ = std::make_unique<PageServer>();
    auto started = Harness::start(mini_browser());
    if (!started) {
      failure_ = started.error();
      return;
    }
    harness_ = std::move(*started);
  }
  // Reverse order of the setup: the browser goes first, while the server for its open page still
  // runs. After a skipped or failed setup the pointers may be null, and reset() then does nothing.
  static void TearDownTestSuite() {
    harness_.reset();
    server_.reset();
  }
  // The skip is checked first because harness_ is null in that case as well, and the assertion
  // would turn a missing tool into a failure. GoogleTest does not run the test body after either
  // outcome.
  void SetUp() override {
    if (skip_) GTEST_SKIP() << *skip_;
    ASSERT_TRUE(harness_) << failure_;
  }

  // Dereferences harness_ unchecked; that holds inside a test body because SetUp() has already
  // asserted it.
  static Session& session() { return harness_->session(); }
  static std::string url(const std::string& path) { return server_->url(path); }
  // Returns void because the ASSERT macros leave the enclosing function with a plain return.
  void open(const std::string& path) {
    auto opened = session().navigate(url(path));
    ASSERT_TRUE(opened) << opened.error();
  }

  // Static because GoogleTest builds a new fixture object for each test, while the browser and the
  // server have to outlast them all.
  static inline std::optional<std::string> skip_;
  static inline std::string failure_;
  static inline std::unique_ptr<PageServer> server_;
  static inline std::unique_ptr<Harness> harness_;
};

TEST_F(WebDriverHarness, NavigatesAndReadsThePage) {
  open("/page.html");
  auto address = session().current_url();
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(*address, url("/page.html"));
  auto title = session().title();
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(*title, kPageTitle);
  auto text = session().execute_sync("return document.body.textContent;");
  ASSERT_TRUE(text) << text.error();
  // Checked before get<std::string>(), which throws on any other JSON type.
  ASSERT_TRUE(text->is_string());
  EXPECT_NE(text->get<std::string>().find(kPageText), std::string::npos);
}

TEST_F(WebDriverHarness, ScriptsReceiveArgumentsAndAnswerValues) {
  open("/page.html");
  // Arguments keep their JSON types on the way in: 2 + 3 gives the number 5, where texts would
  // have been joined to "23".
  auto sync = session().execute_sync("return {sum: arguments[0] + arguments[1], text: arguments[2] + '!'};",
                                     Json::array({2, 3, "quill"}));
  ASSERT_TRUE(sync) << sync.error();
  // nlohmann::json keeps object members sorted by name, so comparing in that type makes the order
  // in which the browser lists them irrelevant.
  EXPECT_EQ(nlohmann::json(*sync), nlohmann::json::parse(R"({"sum":5,"text":"quill!"})"));

  // An asynchronous script answers by calling done, not by returning. The 300 ms delay proves that
  // the call waits for it, and is a tenth of the script timeout.
  auto async = session().execute_async("setTimeout(() => done({late: arguments[0]}), 300);", Json::array({"yes"}));
  ASSERT_TRUE(async) << async.error();
  EXPECT_EQ(nlohmann::json(*async), nlohmann::json::parse(R"({"late":"yes"})"));
}

TEST_F(WebDriverHarness, ScriptResultWithAnErrorMemberIsAValue) {
  // The bridge tests hand rejections back as {error: ...}; only the HTTP status marks a WebDriver error.
  open("/page.html");
  // The second handler of then() receives the rejection and passes it to done as an ordinary
  // object, so as far as the driver can tell the script has succeeded.
  auto rejected = session().execute_async("Promise.reject('no such thing').then(done, e => done({error: String(e)}));");
  ASSERT_TRUE(rejected) << rejected.error();
  EXPECT_EQ(nlohmann::json(*rejected), nlohmann::json::parse(R"({"error":"no such thing"})"));
}

TEST_F(WebDriverHarness, ScriptFailuresCarryWebDriverTexts) {
  open("/page.html");
  struct Case {
    const char* name;
    bool async;
    const char* script;
    const char* error;  // the start of the error text
  };
  // Synchronous and asynchronous throws must give the same prefix. The last script is nothing but
  // a comment, so it ends only when kScriptTimeout has passed.
  const std::vector<Case> cases = {
      {"sync throw", false, "throw new Error('boom');", "javascript error: boom"},
      {"async throw", true, "throw new Error('bang');", "javascript error: bang"},
      {"async never done", true, "/* done is never called */", "script timeout"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto answer = test.async ? session().execute_async(test.script) : session().execute_sync(test.script);
    ASSERT_FALSE(answer);
    // rfind with position 0 can match only at the start, so this is a prefix test; whatever the
    // browser adds after the prefix is left open.
    EXPECT_EQ(answer.error().rfind(test.error, 0), 0U) << answer.error();
  }
}

TEST_F(WebDriverHarness, WaitUntilPollsUntilTheScriptAnswers) {
  open("/page.html");
  // The flag is set to null before the timer is armed, so an answer can come only from the timer,
  // 300 ms later.
  auto armed = session().execute_sync("window.__flag = null; setTimeout(() => { window.__flag = 'up'; }, arguments[0]);",
                                      Json::array({kLateAnswer.count()}));
  ASSERT_TRUE(armed) << armed.error();
  // Null does not end the wait. The first truthy value does, and it is handed back as it is: the
  // text "up", not merely true.
  auto flag = session().wait_until("return window.__flag;", kWaitBound);
  ASSERT_TRUE(flag) << flag.error();
  EXPECT_EQ(*flag, Json("up"));

  auto never = session().wait_until("return false;", kShortBound);
  ASSERT_FALSE(never);
  // The error names the last answer seen, which tells a script that kept saying false from one
  // that could not run.
  EXPECT_NE(never.error().find("still false"), std::string::npos) << never.error();
}

TEST_F(WebDriverHarness, KeyChordsReachThePageWithTheirModifiers) {
  open("/page.html");
  // The listener is registered for the capture phase, so it records a key before handlers further
  // down the page see it. Control is written before Shift, which fixes the spelling of the
  // expected names, and Shift makes the letter arrive as a capital I.
  auto recording = session().execute_sync(
      "window.__keys = [];"
      "window.addEventListener('keydown', e => window.__keys.push("
      "  (e.ctrlKey ? 'Control+' : '') + (e.shiftKey ? 'Shift+' : '') + e.key), true);");
  ASSERT_TRUE(recording) << recording.error();

  // The plain "a" is typed last on purpose. The wait below returns the recorded list once it
  // contains "a", by which time the chords sent earlier should be in it too.
  for (const auto& keys : std::vector<std::vector<std::string_view>>{{kControl, "r"}, {kF5}, {kControl, kShift, "I"}, {"a"}}) {
    auto typed = session().perform_keys(chord(keys));
    ASSERT_TRUE(typed) << typed.error();
  }
  // Modifier presses are key events of their own; the recorder keeps them too.
  auto keys = session().wait_until("return window.__keys.includes('a') && window.__keys;", kWaitBound);
  ASSERT_TRUE(keys) << keys.error();
  const auto typed = nlohmann::json(*keys);
  for (const char* expected : {"Control+r", "F5", "Control+Shift+I", "a"}) {
    EXPECT_NE(std::find(typed.begin(), typed.end(), expected), typed.end()) << expected << " in " << typed.dump();
  }
}

TEST_F(WebDriverHarness, ScreenshotsDecodeAndTellBlankFromDrawn) {
  struct Case {
    const char* path;
    bool blank;
  };
  for (const auto& test : {Case{"/page.html", false}, Case{"/solid.html", true}}) {
    SCOPED_TRACE(test.path);
    open(test.path);
    // innerWidth and innerHeight count CSS pixels while the picture counts device pixels, hence
    // the ratio: a viewport of 800 by 600 at a ratio of 2 must give a picture of 1600 by 1200.
    // Rounding covers fractional ratios.
    auto viewport = session().execute_sync(
        "return [Math.round(innerWidth * devicePixelRatio), Math.round(innerHeight * devicePixelRatio)];");
    ASSERT_TRUE(viewport) << viewport.error();
    auto shot = session().screenshot();
    ASSERT_TRUE(shot) << shot.error();
    auto summary = png::inspect(*shot);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->width, (*viewport)[0].get<std::uint32_t>());
    EXPECT_EQ(summary->height, (*viewport)[1].get<std::uint32_t>());
    EXPECT_EQ(summary->blank, test.blank);
  }
}

// The life cycle on its own stack: the environment while it runs, refusals, and nothing left behind.
TEST(WebDriverLifecycle, StartsAndStopsEverythingItStarted) {
  if (auto missing = skip_reason()) GTEST_SKIP() << *missing;
  const XdgSandbox sandbox;
  const ScopedEnv cache_home("XDG_CACHE_HOME", (sandbox.root() / "cache").string());
  // Read before the display starts, since starting it replaces these variables; the last two
  // checks compare against them.
  const auto outer_display = env("DISPLAY");
  const auto outer_authority = env("XAUTHORITY");

  // The pids and paths are copied out here because the objects that know them are gone by the time
  // the checks after the block run. Starting at -1 makes process_gone() false for a process that
  // was never recorded.
  pid_t server_pid = -1;
  pid_t driver_pid = -1;
  fs::path x_socket;
  fs::path auth_file;
  {
    // Everything started in this block is destroyed at its end in reverse order: session, driver,
    // then the display they run on.
    auto display = Xvfb::start();
    ASSERT_TRUE(display) << display.error();
    server_pid = (*display)->server_pid();
    auth_file = (*display)->auth_file();
    EXPECT_EQ(env("DISPLAY"), (*display)->display());
    EXPECT_EQ(env("DBUS_SESSION_BUS_ADDRESS"), (*display)->bus_address());
    // The display name begins with a colon, which substr(1) drops: ":99" leads to
    // /tmp/.X11-unix/X99.
    x_socket = fs::path("/tmp/.X11-unix") / ("X" + (*display)->display().substr(1));
    EXPECT_TRUE(fs::exists(x_socket)) << x_socket;
    if (find_program("xauth")) {
      // Only holders of the cookie get in; the browser below proves they do.
      EXPECT_EQ(env("XAUTHORITY"), (*display)->auth_file().string());
      EXPECT_EQ(setup_without_cookie(x_socket), std::optional<int>(0));
    }

    {
      // Two servers at once pick different displays.
      auto second = Xvfb::start({.session_bus = false});
      ASSERT_TRUE(second) << second.error();
      EXPECT_NE((*second)->display(), (*display)->display());
    }
    // The second server is gone by now, and DISPLAY must name the first one again for the driver
    // started next.
    EXPECT_EQ(env("DISPLAY"), (*display)->display());

    auto driver = Driver::start();
    ASSERT_TRUE(driver) << driver.error();
    driver_pid = (*driver)->pid();

    // The refusal has to leave the driver usable, because the real session below is opened on the
    // same one.
    BrowserOptions missing = mini_browser();
    missing.binary = "/nonexistent/browser";
    auto refused = (*driver)->new_session(missing);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("session not created"), std::string::npos) << refused.error();

    auto session = (*driver)->new_session(mini_browser());
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->capabilities().value("browserName", ""), "MiniBrowser");
    auto answer = session->execute_sync("return 6 * 7;");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(42));
    ASSERT_TRUE(session->close());
    // Using a closed session must come back as an error value with the driver's own text, not
    // crash or hang.
    auto late = session->execute_sync("return 1;");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().rfind("invalid session id", 0), 0U) << late.error();
  }
  EXPECT_TRUE(process_gone(driver_pid)) << driver_pid;
  EXPECT_TRUE(process_gone(server_pid)) << server_pid;
  EXPECT_FALSE(fs::exists(x_socket)) << x_socket;
  // The path may be empty, in which case there was no file to remove.
  if (!auth_file.empty()) {
    EXPECT_FALSE(fs::exists(auth_file)) << auth_file;
  }
  // Both sides are optionals, so a variable that was unset before must be unset again, not left
  // behind as an empty text.
  EXPECT_EQ(env("DISPLAY"), outer_display);
  EXPECT_EQ(env("XAUTHORITY"), outer_authority);
}

// Without accelerated compositing (as the application runs) WebKitGTK answers a screenshot only with
// the next paint; an idle page must still be photographed, again and again.
TEST(WebDriverLifecycle, ScreenshotOfAnIdlePageWithoutCompositing) {
  if (auto missing = skip_reason()) GTEST_SKIP() << *missing;
  constexpr int kShots = 3;
  // Set before the harness starts, because the browser takes its environment at launch; a later
  // change would not reach it.
  const ScopedEnv no_compositing("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  auto harness = Harness::start(mini_browser());
  ASSERT_TRUE(harness) << harness.error();
  Session& session = (*harness)->session();
  const fs::path page = (*harness)->sandbox().root() / "idle.html";
  write_text(page, kPageHtml);
  ASSERT_TRUE(session.navigate("file://" + page.string()));
  for (int shot = 0; shot < kShots; ++shot) {
    SCOPED_TRACE(shot);
    // The inner callback runs one frame after the outer one, so the frame requested first is
    // already behind it. After that nothing on the page asks for another paint, which is the state
    // each shot needs.
    auto idle = session.execute_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    ASSERT_TRUE(idle) << idle.error();
    auto picture = session.screenshot();
    ASSERT_TRUE(picture) << picture.error();
    auto summary = png::inspect(*picture);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_FALSE(summary->blank);
  }
  // The paint helper leaves nothing behind in the page.
  auto leftovers = session.execute_sync("return [document.querySelectorAll('body > *').length, '__qbhRepaint' in window];");
  ASSERT_TRUE(leftovers) << leftovers.error();
  // The 2 stands for the paragraph and the block of kPageHtml; a helper element still attached to
  // the body would make it 3.
  EXPECT_EQ(nlohmann::json(*leftovers), nlohmann::json::parse("[2,false]"));
}

// Runs even where the tools are missing, hence no skip: the program path is one that does not
// exist, and that has to be reported as an error value.
TEST(WebDriverLifecycle, MissingDriverIsAnError) {
  DriverOptions options;
  options.program = "/nonexistent/WebKitWebDriver";
  auto driver = Driver::start(options);
  ASSERT_FALSE(driver);
  EXPECT_NE(driver.error().find("not installed"), std::string::npos) << driver.error();
}

}  // namespace
}  // namespace qbh::testing::webdriver
