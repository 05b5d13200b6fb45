// The window and tray as a desktop sees them, through the window system and the session bus rather
// than the page: the tray item a StatusNotifierItem host finds, what closing does with and without
// one, the window that a start at login shows without the focus, resizing by the page's edges,
// the first frames' colour, a logout's signal, and the data folder's mode.
#include "app/app_context.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "fakes/fake_tray_host.hpp"
#include "fakes/no_update_endpoint.hpp"
#include "platform/process_group.hpp"
#include "support/crashed_writer.hpp"
#include "support/fake_server_folder.hpp"
#include "support/png_check.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"
#include "support/x11_probe.hpp"
#include "shell/gtk/gtk_tray.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

namespace qbh::testing::webdriver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAppPath = QBH_APP_PATH;
constexpr const char* kPageUrl = "qbh://localhost/index.html";
constexpr const char* kWindowTitle = "QuillBarrow Host";
constexpr auto kPageLoadBound = 60'000ms;
constexpr auto kTrayBound = 20'000ms;
constexpr auto kWindowBound = 10'000ms;

// What one test starts: the application under the driver, and what it met on the bus and screen.
struct Desktop {
  std::unique_ptr<FakeTrayHost> tray_host;  // before the harness: the host outlives the application
  std::unique_ptr<Harness> harness;
  std::unique_ptr<X11Probe> x11;
  X11Probe::WindowId window = 0;
};

// Every member has an initializer, so designated initializers may name just the ones they need.
struct Launch {
  bool tray_host = false;
  std::vector<std::string> args{};
  std::optional<std::string> settings{};  // settings.json before the start
  Harness::LaunchHook also{};              // more to put in place first
};

std::unique_ptr<Desktop> launch(const Launch& how) {
  auto desktop = std::make_unique<Desktop>();
  BrowserOptions browser;
  browser.binary = kAppPath;
  browser.args = {"--automation"};
  browser.args.insert(browser.args.end(), how.args.begin(), how.args.end());
  auto started = Harness::start(browser, {}, {}, [&](const Harness& harness) -> Result<void> {
    if (how.settings) {
      const fs::path data = harness.sandbox().app_data_dir();
      fs::create_directories(data);
      write_text(data / "settings.json", *how.settings);
    }
    if (how.tray_host) {
      auto host = FakeTrayHost::start(fake_tray_host_program(), kTrayBound);
      if (!host) return std::move(host).take_error();
      desktop->tray_host = std::move(*host);
    }
    if (how.also) return how.also(harness);
    return success();
  });
  if (!started) {
    ADD_FAILURE() << started.error();
    return nullptr;
  }
  desktop->harness = std::move(*started);
  auto loaded = desktop->harness->session().wait_until(
      fmt::format("return document.readyState === 'complete' && location.href === {};", Json(kPageUrl).dump()),
      kPageLoadBound);
  if (!loaded) {
    std::error_code error;
    const fs::path log = desktop->harness->sandbox().state_home() / app::kIdentifier / "logs" / "QuillBarrow-Host.log";
    ADD_FAILURE() << loaded.error() << "\nThe application's log:\n" << (fs::exists(log, error) ? read_text(log) : "(none)");
    return nullptr;
  }
  auto x11 = X11Probe::open();
  if (!x11) {
    ADD_FAILURE() << x11.error();
    return nullptr;
  }
  desktop->x11 = std::move(*x11);
  const auto window = desktop->x11->wait_for_window(kWindowTitle, kWindowBound);
  if (!window) {
    ADD_FAILURE() << "no window titled " << kWindowTitle;
    return nullptr;
  }
  desktop->window = *window;
  return desktop;
}

// Calls a command through the page and answers {ok: result} or {error: text}.
constexpr const char* kInvokeScript =
    "window.__QBH__.invoke(arguments[0], arguments[1])"
    "  .then(r => done({ok: r === undefined ? null : r}), e => done({error: String(e)}));";

Json invoke(Session& session, const std::string& command, const Json& args = Json::object()) {
  auto answer = session.execute_async(kInvokeScript, Json::array({command, args}));
  EXPECT_TRUE(answer) << command << ": " << answer.error();
  return answer ? *answer : Json();
}

// Polls `condition` until it holds or `bound` passes; answers whether it held.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds bound = kWindowBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Still running: /proc knows it and it is not a zombie waiting for its parent.
bool running(pid_t pid) {
  const fs::path stat = fs::path("/proc") / std::to_string(pid) / "stat";
  std::error_code error;
  if (!fs::exists(stat, error)) return false;
  const std::string text = read_text(stat);
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

fs::path log_file(const Harness& harness) {
  return harness.sandbox().state_home() / app::kIdentifier / "logs" / "QuillBarrow-Host.log";
}

class DesktopShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = Harness::missing_tools()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(fs::exists(kAppPath)) << kAppPath;
  }

  NoUpdateEndpoint updates_;
};

TEST_F(DesktopShell, TrayItemIsRegisteredWithItsMenuInTheSavedLanguage) {
  struct Case {
    const char* what;
    std::optional<std::string> settings;
    std::vector<std::string> labels;
  };
  const std::string divider = "─────────";
  const std::vector<Case> cases = {
      {"English", R"({"language": "en"})", {"Show App", "Hide", divider, "Quit"}},
      {"Arabic by default", std::nullopt, {"إظهار التطبيق", "إخفاء", divider, "إنهاء"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto desktop = launch({.tray_host = true, .settings = test.settings});
    ASSERT_TRUE(desktop);
    const auto item = desktop->tray_host->next("item", kTrayBound);
    ASSERT_TRUE(item) << "no tray item registered";
    EXPECT_EQ((*item)["id"], app::kIdentifier);
    EXPECT_EQ((*item)["status"], "Active");
    // The host finds the icon by name in the folder the item names.
    const fs::path icon = fs::path((*item)["iconThemePath"].get<std::string>()) /
                          ((*item)["iconName"].get<std::string>() + ".png");
    const auto picture = png::inspect(encoding::as_bytes(read_text(icon)));
    ASSERT_TRUE(picture) << icon << ": " << picture.error();
    EXPECT_EQ(picture->width, 32U);
    EXPECT_EQ(picture->height, 32U);

    const auto menu = desktop->tray_host->next("menu", kTrayBound);
    ASSERT_TRUE(menu);
    std::vector<std::string> labels;
    std::vector<bool> enabled;
    for (const auto& entry : *menu) {
      labels.push_back(entry["label"].get<std::string>());
      enabled.push_back(entry["enabled"].get<bool>());
    }
    EXPECT_EQ(labels, test.labels);
    EXPECT_EQ(enabled, (std::vector<bool>{true, true, false, true}));
  }
}


TEST_F(DesktopShell, WithATrayHostCloseHidesAndTheTrayBringsTheWindowBackAndQuits) {
  auto desktop = launch({.tray_host = true, .settings = R"({"language": "en"})"});
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(desktop->tray_host->next("item", kTrayBound));
  const auto menu = desktop->tray_host->next("menu", kTrayBound);
  ASSERT_TRUE(menu && menu->size() == 4U);
  const int show = (*menu)[0]["id"].get<int>();
  const int hide = (*menu)[1]["id"].get<int>();
  const int quit = (*menu)[3]["id"].get<int>();
  X11Probe& x11 = *desktop->x11;
  const auto window = desktop->window;
  Session& session = desktop->harness->session();
  // The host has read the item; the application knows it is shown once the registration's answer
  // reached it, which it notes in its log.
  const fs::path log = log_file(*desktop->harness);
  ASSERT_TRUE(eventually([&] { return fs::exists(log) && read_text(log).find(shell::gtk::kTrayShown) != std::string::npos; }));
  // And the start's own bring-to-front is behind us, or it would show the window again.
  ASSERT_TRUE(eventually([&] { return x11.has_focus(window); }));

  EXPECT_EQ(invoke(session, "plugin:window|close"), Json({{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return !x11.viewable(window); })) << "closing did not hide the window";
  ASSERT_TRUE(desktop->tray_host->click(show));
  EXPECT_TRUE(eventually([&] { return x11.viewable(window); })) << "Show did not bring it back";
  ASSERT_TRUE(desktop->tray_host->click(hide));
  EXPECT_TRUE(eventually([&] { return !x11.viewable(window); })) << "Hide did not hide it";
  ASSERT_TRUE(desktop->tray_host->click(show));
  EXPECT_TRUE(eventually([&] { return x11.viewable(window); }));

  const auto pid = x11.cardinal(window, "_NET_WM_PID");
  ASSERT_TRUE(pid);
  ASSERT_TRUE(desktop->tray_host->click(quit));
  EXPECT_TRUE(eventually([&] { return !running(static_cast<pid_t>(*pid)); })) << "Quit did not end the application";
  EXPECT_NE(read_text(log_file(*desktop->harness)).find("Process cleanup complete"), std::string::npos);
}

TEST_F(DesktopShell, WithoutATrayHostCloseKeepsTheWindowReachable) {
  auto desktop = launch({});
  ASSERT_TRUE(desktop);
  Session& session = desktop->harness->session();
  EXPECT_EQ(invoke(session, "plugin:window|close"), Json({{"ok", nullptr}}));
  // Minimised is the window manager's business; what matters is that it was not hidden away.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(desktop->x11->viewable(desktop->window));
  auto visibility = session.execute_sync("return document.visibilityState;");
  ASSERT_TRUE(visibility) << visibility.error();
  EXPECT_EQ(*visibility, "visible");
  EXPECT_TRUE(invoke(session, "get_settings").contains("ok"));
}

TEST_F(DesktopShell, StartedAtLoginTheWindowShowsWithoutTakingTheFocus) {
  {
    auto desktop = launch({.args = {"--minimized"}});
    ASSERT_TRUE(desktop);
    EXPECT_TRUE(desktop->x11->viewable(desktop->window));
    // A user time of 0 tells the window manager not to focus the window as it maps.
    EXPECT_EQ(desktop->x11->cardinal(desktop->window, "_NET_WM_USER_TIME"), std::optional<std::uint32_t>(0));
    // Well past the 300 ms after which a normal start brings the window forward.
    std::this_thread::sleep_for(1'000ms);
    EXPECT_FALSE(desktop->x11->has_focus(desktop->window));
  }
  auto desktop = launch({});
  ASSERT_TRUE(desktop);
  EXPECT_TRUE(eventually([&] { return desktop->x11->has_focus(desktop->window); }))
      << "a normal start did not bring the window forward";
}

TEST_F(DesktopShell, ThePagesEdgesResizeTheWindow) {
  auto desktop = launch({});
  ASSERT_TRUE(desktop);
  X11Probe& x11 = *desktop->x11;
  struct Case {
    const char* edge;
    int grab_x, grab_y;  // from the window's top left; negative counts from the right or bottom
    int move_x, move_y;
    int grow_width, grow_height, shift_x;
  };
  const std::vector<Case> cases = {
      {"East", -2, 300, 120, 0, 120, 0, 0},
      {"South", 300, -2, 0, 60, 0, 60, 0},
      {"West", 1, 300, -80, 0, 80, 0, -80},
      {"SouthEast", -2, -2, -40, -30, -40, -30, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.edge);
    const auto before = x11.geometry(desktop->window);
    ASSERT_TRUE(before) << before.error();
    const int at_x = before->x + (test.grab_x < 0 ? static_cast<int>(before->width) + test.grab_x : test.grab_x);
    const int at_y = before->y + (test.grab_y < 0 ? static_cast<int>(before->height) + test.grab_y : test.grab_y);
    x11.move_pointer(at_x, at_y);
    std::this_thread::sleep_for(100ms);
    x11.press();
    // The drag starts where the pointer is when the page's call reaches the native side. A call
    // made after the press goes the same way behind it, so once it is answered the drag is on.
    ASSERT_TRUE(invoke(desktop->harness->session(), "get_settings").contains("ok"));
    // The server reports motion only when the pointer really moves, so it goes back and forth by a
    // pixel at the target until the window has followed.
    const unsigned want_width = before->width + static_cast<unsigned>(test.grow_width);
    const unsigned want_height = before->height + static_cast<unsigned>(test.grow_height);
    int step = 0;
    const bool resized = eventually([&] {
      const int wiggle = (step++ % 2 == 0) ? 1 : 0;
      x11.move_pointer(at_x + test.move_x + wiggle, at_y + test.move_y + wiggle);
      std::this_thread::sleep_for(30ms);
      x11.move_pointer(at_x + test.move_x, at_y + test.move_y);
      std::this_thread::sleep_for(30ms);
      const auto now = x11.geometry(desktop->window);
      return now && now->width == want_width && now->height == want_height;
    });
    x11.release();
    EXPECT_TRUE(resized);
    const auto after = x11.geometry(desktop->window);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->width, want_width);
    EXPECT_EQ(after->height, want_height);
    EXPECT_EQ(after->x, before->x + test.shift_x);
    std::this_thread::sleep_for(200ms);
  }
  // The page follows the window it is in.
  auto size = desktop->harness->session().execute_sync("return [innerWidth, innerHeight];");
  ASSERT_TRUE(size) << size.error();
  const auto last = x11.geometry(desktop->window);
  ASSERT_TRUE(last);
  EXPECT_EQ(*size, Json::array({last->width, last->height}));
}

// Whether every element that can scroll stands at its end, and whether one of them scrolled at all.
constexpr const char* kScrolledToTheEnd =
    "const scrolls = e => e === document.scrollingElement || ['auto', 'scroll'].includes(getComputedStyle(e).overflowY);"
    "const all = [document.scrollingElement, ...document.querySelectorAll('*')];"
    "const scrollable = all.filter(e => scrolls(e) && e.scrollHeight > e.clientHeight);"
    "return {atEnd: scrollable.every(e => e.scrollTop + e.clientHeight >= e.scrollHeight - 1),"
    "        moved: scrollable.some(e => e.scrollTop > 0)};";

TEST_F(DesktopShell, TheTitleBarStaysInPlaceAsThePageScrollsAndStillMovesTheWindow) {
  auto desktop = launch({.settings = R"({"language": "en"})"});
  ASSERT_TRUE(desktop);
  X11Probe& x11 = *desktop->x11;
  Session& session = desktop->harness->session();
  // More than a window's height of content, as a long session's event log grows.
  auto overflowing = session.execute_sync(
      "const log = document.getElementById('event-log');"
      "for (let i = 0; i < 200; ++i) { const item = document.createElement('li'); item.textContent = `event ${i}`;"
      "  log.append(item); }"
      "return [document.scrollingElement, ...document.querySelectorAll('*')]"
      "  .some(e => e.scrollHeight > e.clientHeight + innerHeight);");
  ASSERT_TRUE(overflowing) << overflowing.error();
  ASSERT_EQ(*overflowing, true);
  const auto painted = [&] {
    auto frame = session.execute_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    ASSERT_TRUE(frame) << frame.error();
  };

  const auto window = x11.geometry(desktop->window);
  ASSERT_TRUE(window) << window.error();
  // The title bar's strip (36 px high), clear of the resize edges on either side.
  constexpr int kEdge = 8;
  constexpr unsigned kBarHeight = 36;
  const unsigned strip_width = window->width - 2 * kEdge;
  x11.move_pointer(window->x + static_cast<int>(window->width) / 2, window->y + static_cast<int>(window->height) / 2);
  painted();
  const auto before = x11.pixels(desktop->window, kEdge, 0, strip_width, kBarHeight);
  ASSERT_TRUE(before) << before.error();

  // The wheel over the content, turn after turn until every scrolling element stands at its end.
  Json scrolled;
  const bool at_end = eventually(
      [&] {
        x11.wheel(5);
        std::this_thread::sleep_for(50ms);
        auto state = session.execute_sync(kScrolledToTheEnd);
        if (state) scrolled = *state;
        return state && (*state)["atEnd"] == true && (*state)["moved"] == true;
      },
      20'000ms);
  ASSERT_TRUE(at_end) << scrolled.dump();
  painted();
  const auto after = x11.pixels(desktop->window, kEdge, 0, strip_width, kBarHeight);
  ASSERT_TRUE(after) << after.error();
  ASSERT_EQ(after->size(), before->size());
  std::size_t changed = 0;
  for (std::size_t index = 0; index < before->size(); ++index) changed += (*before)[index] != (*after)[index] ? 1 : 0;
  EXPECT_EQ(changed, 0U) << "pixels of the title bar changed as the page scrolled";

  // And it still moves the window: grabbed in its middle, away from the name and the buttons.
  const int grab_x = window->x + static_cast<int>(window->width) / 2;
  const int grab_y = window->y + static_cast<int>(kBarHeight) / 2;
  constexpr int kMoveX = 70;
  constexpr int kMoveY = 40;
  x11.move_pointer(grab_x, grab_y);
  std::this_thread::sleep_for(100ms);
  x11.press();
  // The call after the press goes the same way behind the page's own, so once it is answered the
  // drag is on.
  ASSERT_TRUE(invoke(session, "get_settings").contains("ok"));
  int step = 0;
  const bool moved = eventually([&] {
    const int wiggle = (step++ % 2 == 0) ? 1 : 0;
    x11.move_pointer(grab_x + kMoveX + wiggle, grab_y + kMoveY + wiggle);
    std::this_thread::sleep_for(30ms);
    x11.move_pointer(grab_x + kMoveX, grab_y + kMoveY);
    std::this_thread::sleep_for(30ms);
    const auto now = x11.geometry(desktop->window);
    return now && now->x == window->x + kMoveX && now->y == window->y + kMoveY;
  });
  x11.release();
  EXPECT_TRUE(moved) << "a drag on the title bar did not move the window";
  const auto last = x11.geometry(desktop->window);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->width, window->width);
  EXPECT_EQ(last->height, window->height);
}

TEST_F(DesktopShell, TheFirstFramesAreThePagesBackground) {
  // Sampled from the moment the window exists until the page has painted: a light flash would show.
  std::atomic<bool> sampling = true;
  std::vector<std::array<std::uint8_t, 3>> samples;
  std::thread sampler;
  auto desktop = launch({.also = [&](const Harness&) -> Result<void> {
    sampler = std::thread([&] {
      auto x11 = X11Probe::open();
      if (!x11) return;
      std::optional<X11Probe::WindowId> window;
      while (sampling && !window) window = (*x11)->find_window(kWindowTitle);
      while (sampling && window) {
        const auto size = (*x11)->geometry(*window);
        // A corner of the page's plain background, away from its text and panels.
        if (size && (*x11)->viewable(*window)) {
          if (auto rgb = (*x11)->pixel(*window, static_cast<int>(size->width) - 20, static_cast<int>(size->height) - 20)) {
            samples.push_back(*rgb);
          }
        }
        std::this_thread::sleep_for(2ms);
      }
    });
    return success();
  }});
  if (desktop) {
    auto painted = desktop->harness->session().execute_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    EXPECT_TRUE(painted) << painted.error();
  }
  sampling = false;
  if (sampler.joinable()) sampler.join();
  ASSERT_TRUE(desktop);
  ASSERT_FALSE(samples.empty());
  for (const auto& rgb : samples) {
    EXPECT_LE(std::max({rgb[0], rgb[1], rgb[2]}), 0x30) << fmt::format("#{:02x}{:02x}{:02x}", rgb[0], rgb[1], rgb[2]);
  }
  // And the page's own colour in the end.
  EXPECT_EQ(samples.back(), (std::array<std::uint8_t, 3>{0x14, 0x16, 0x1a}));
}

// The page's file commands on a pipe without a peer or an endless device answer at once, so the
// main loop stays free: the next command answers, and a logout's or Ctrl+\'s signal still runs the
// clean-up that stops the game server's whole process group.
TEST_F(DesktopShell, FileCommandsLeaveTheWindowFreeAndAnEndingSignalRunsTheCleanUp) {
  for (const int signal : {SIGTERM, SIGQUIT}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    FakeFxServerEnv fake;
    FakeServerFolder folder(fake_fxserver_program());
    folder.add_launcher();
    TempDir dir;
    const fs::path pipe = dir / "no-peer";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto desktop = launch({});
    ASSERT_TRUE(desktop);
    Session& session = desktop->harness->session();
    const Json started = invoke(session, "start_fxserver", {{"serverPath", folder.path().string()}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    const auto server = static_cast<pid_t>(started["ok"]["pid"].get<int>());
    const auto app_pid = desktop->x11->cardinal(desktop->window, "_NET_WM_PID");
    ASSERT_TRUE(app_pid);
    ASSERT_TRUE(running(server));

    struct Call {
      std::string command;
      Json args;
      std::string error;
    };
    const std::vector<Call> calls = {
        {"write_file", {{"path", pipe.string()}, {"content", "x"}}, fmt::format(qbh::fs::kWriteWouldWait, pipe.string())},
        {"read_file", {{"path", pipe.string()}}, fmt::format(qbh::fs::kNotARegularFile, pipe.string())},
        {"read_file", {{"path", "/dev/zero"}}, fmt::format(qbh::fs::kNotARegularFile, "/dev/zero")},
    };
    for (const auto& call : calls) {
      SCOPED_TRACE(call.command + " " + call.args.dump());
      const auto before = std::chrono::steady_clock::now();
      EXPECT_EQ(invoke(session, call.command, call.args), Json({{"error", call.error}}));
      // Well inside the page script's own limit: the answer came, it did not time out.
      EXPECT_LT(std::chrono::steady_clock::now() - before, 5'000ms);
    }
    EXPECT_TRUE(invoke(session, "get_settings").contains("ok"));

    ASSERT_EQ(::kill(static_cast<pid_t>(*app_pid), signal), 0);
    EXPECT_TRUE(eventually([&] { return !running(static_cast<pid_t>(*app_pid)); }, 20'000ms));
    EXPECT_FALSE(platform::group_has_live_members(server)) << "the game server outlived the application";
    if (running(server)) ::kill(-server, SIGKILL);
    const std::string log = read_text(log_file(*desktop->harness));
    EXPECT_NE(log.find(fmt::format("Received SIG{}; cleaning up before exit", sigabbrev_np(signal))), std::string::npos)
        << log;
    EXPECT_NE(log.find("FXServer stopped"), std::string::npos) << log;
    EXPECT_NE(log.find("Process cleanup complete"), std::string::npos) << log;
  }
}

TEST_F(DesktopShell, TheDataFolderIsOwnerOnlyBeforeTheWebViewWritesThere) {
  struct Case {
    const char* what;
    std::optional<unsigned> existing_mode;
  };
  const std::vector<Case> cases = {{"fresh", std::nullopt}, {"left 0755 by an earlier run", 0755}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<fs::path> leftovers;
    auto desktop = launch({.also = [&](const Harness& harness) -> Result<void> {
      if (!test.existing_mode) return success();
      const fs::path data = harness.sandbox().app_data_dir();
      fs::create_directories(data / "mariadb");
      fs::permissions(data, fs::perms(*test.existing_mode));
      leftovers.push_back(crash_while_writing(data / ".auth", "old tokens"));
      leftovers.push_back(crash_while_writing(data / "mariadb" / "config.json", "{}"));
      return success();
    }});
    ASSERT_TRUE(desktop);
    EXPECT_EQ(mode_of(desktop->harness->sandbox().app_data_dir()), 0700U);
    for (const auto& file : leftovers) EXPECT_FALSE(fs::exists(file)) << file;
  }
}

}  // namespace
}  // namespace qbh::testing::webdriver
