/*
 * Checks how the main window and the tray react to settings.json, to the presence of a tray and to
 * the start arguments. A test writes the settings or adjusts the test shell, calls a function of
 * the app layer, then compares the window requests the shell recorded. Those requests accumulate
 * in order, so a later expectation in a test includes the earlier ones. The table tests build a
 * new TestApp per row, so neither settings nor requests carry over.
 */
#include "app/tray.hpp"
#include "app/window_behaviour.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qbh {
namespace {

using testing::write_text;

class WindowBehaviour : public ::testing::Test {
 protected:
  void store_settings(const std::string& json) { write_text(app.xdg().app_data_dir() / "settings.json", json); }
  std::vector<std::string> requests() { return app.shell().window_requests(); }
  testing::TestApp app;
};

TEST_F(WindowBehaviour, TrayLanguageFollowsTheSettingExactly) {
  struct Case {
    std::optional<std::string> settings;
    bool english;
  };
  // Only the exact string "en" selects English. Another letter case, a longer name, a number, a
  // missing file or unparsable text all give the Arabic labels.
  const std::vector<Case> cases = {
      {R"({"language": "en"})", true}, {R"({"language": "ar"})", false}, {R"({"language": "English"})", false},
      {R"({"language": "EN"})", false}, {R"({"language": 1})", false},   {std::nullopt, false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.value_or("(no file)"));
    testing::TestApp fresh;
    if (c.settings) write_text(fresh.xdg().app_data_dir() / "settings.json", *c.settings);
    const auto items = app::tray_menu_items(fresh.handle());
    ASSERT_EQ(items.size(), 4U);
    EXPECT_EQ(items[0].label, c.english ? "Show App" : "إظهار التطبيق");
    EXPECT_EQ(items[1].label, c.english ? "Hide" : "إخفاء");
    EXPECT_EQ(items[2].label, "─────────");
    EXPECT_FALSE(items[2].enabled);
    EXPECT_EQ(items[3].label, c.english ? "Quit" : "إنهاء");
    // Joining the four ids pins their values and their order in one comparison; the menu handler
    // is given these same strings in TrayMenuAndClicks.
    EXPECT_EQ(items[0].id + items[1].id + items[2].id + items[3].id, "showhidesepquit");
  }
}

TEST_F(WindowBehaviour, CloseHidesUnlessMinimizeToTrayIsBooleanFalse) {
  struct Case {
    std::optional<std::string> settings;
    bool closes;
  };
  // Only the JSON boolean false lets the window close. The string "false" and the number 0 are not
  // booleans, so they count like a missing setting and the window is hidden.
  const std::vector<Case> cases = {
      {R"({"minimizeToTray": true})", false},   {std::nullopt, false},
      {R"({"minimizeToTray": "false"})", false}, {R"({"minimizeToTray": 0})", false},
      {R"({"minimizeToTray": false})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.value_or("(no file)"));
    testing::TestApp fresh;
    testing::LogCapture logs;
    if (c.settings) write_text(fresh.xdg().app_data_dir() / "settings.json", *c.settings);
    EXPECT_EQ(app::on_close_requested(fresh.handle()), c.closes);
    EXPECT_EQ(fresh.shell().window_visible(), c.closes);
    EXPECT_EQ(logs.contains("Starting process cleanup"), c.closes);
  }
}

TEST_F(WindowBehaviour, WithoutATrayHostCloseMinimisesInsteadOfHiding) {
  struct Case {
    const char* what;
    bool tray_shown;
    std::optional<std::string> settings;
    std::vector<std::string> requests;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"tray shown", true, std::nullopt, {"hide main"}, false},
      {"no tray host", false, std::nullopt, {"minimize main"}, false},
      {"no tray host, close wanted", false, R"({"minimizeToTray": false})", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestApp fresh;
    fresh.shell().set_tray_shown(c.tray_shown);
    if (c.settings) write_text(fresh.xdg().app_data_dir() / "settings.json", *c.settings);
    EXPECT_EQ(app::on_close_requested(fresh.handle()), c.closes);
    EXPECT_EQ(fresh.shell().window_requests(), c.requests);
    // A minimised window still counts as visible. With no tray and no settings this gives !false
    // || false = true, while the row with a tray gives !true || false = false because the window
    // was hidden.
    EXPECT_EQ(fresh.shell().window_visible(), !c.tray_shown || c.closes);
  }
}

TEST_F(WindowBehaviour, MinimizedArgumentIsMatchedExactly) {
  EXPECT_TRUE(app::has_minimized_arg({"qbh", "--minimized"}));
  EXPECT_TRUE(app::has_minimized_arg({"qbh", "x", "--minimized", "y"}));
  EXPECT_FALSE(app::has_minimized_arg({"qbh", "-minimized"}));
  EXPECT_FALSE(app::has_minimized_arg({"qbh", "--Minimized"}));
  EXPECT_FALSE(app::has_minimized_arg({"qbh", "--minimized=1"}));
}

TEST_F(WindowBehaviour, SetupBuildsTheTrayAndRaisesTheWindowAfterTheDelay) {
  app::WindowTimings timings;
  timings.raise_delay = std::chrono::milliseconds(50);
  ASSERT_TRUE(app::setup_app(app.handle(), {"qbh"}, timings).ok());
  EXPECT_EQ(app.shell().tray_items().size(), 4U);
  // The raise comes after setup_app has returned, so the test polls. It stops as soon as two
  // requests have arrived; the ten seconds only bound a failing run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (requests().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(requests(), (std::vector<std::string>{"show main", "focus main"}));
}

TEST_F(WindowBehaviour, SetupWithMinimizedLeavesTheWindowAlone) {
  app::WindowTimings timings;
  timings.raise_delay = std::chrono::milliseconds(20);
  ASSERT_TRUE(app::setup_app(app.handle(), {"qbh", "--minimized"}, timings).ok());
  // An absence can't be polled for, so the wait is ten times the raise delay (200 ms against 20
  // ms), which gives a wrongly scheduled raise time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(requests().empty());
}

TEST_F(WindowBehaviour, TrayMenuAndClicks) {
  // "--minimized" keeps the delayed raise from slipping its show and focus requests in between
  // those compared below. Setup has to run first, because the handlers read next come from it.
  ASSERT_TRUE(app::setup_app(app.handle(), {"qbh", "--minimized"}).ok());
  const auto tray = app.shell().tray_handlers();
  tray.on_menu_item("hide");
  tray.on_menu_item("sep");
  tray.on_menu_item("unknown");
  EXPECT_EQ(requests(), (std::vector<std::string>{"hide main"}));
  tray.on_left_click();
  tray.on_menu_item("show");
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"hide main", "show main", "focus main", "show main", "focus main"}));
  EXPECT_FALSE(app.shell().exit_code().has_value());

  testing::LogCapture logs;
  tray.on_menu_item("quit");
  EXPECT_EQ(app.shell().exit_code(), 0);
  EXPECT_TRUE(logs.contains("Process cleanup complete"));
}

TEST_F(WindowBehaviour, WindowActionsWithoutAWindowDoNothing) {
  app.shell().set_main_window_present(false);
  app::bring_main_window_to_front(app.handle());
  app::on_tray_menu_event(app.handle(), "hide");
  EXPECT_TRUE(requests().empty());
}

TEST_F(WindowBehaviour, SecondStartBringsTheWindowForward) {
  // The window starts out visible, so it is hidden first; otherwise the visibility check would
  // pass even if the second start did nothing.
  app.shell().set_main_window_present(true);
  (void)app.shell().hide_window("main");
  app::on_second_instance(app.handle(), app::SecondStart{{"qbh"}, "/"});
  EXPECT_TRUE(app.shell().window_visible());
  EXPECT_EQ(requests().back(), "focus main");
}

}  // namespace
}  // namespace qbh
