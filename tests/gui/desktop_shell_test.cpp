// The window and tray as a desktop sees them, through the window system and the session bus rather
// than the page: the tray item a StatusNotifierItem host finds, what closing does with and without
// one, the window that a start at login shows without the focus, resizing by the page's edges,
// the first frames' colour, a logout's signal, and the data folder's mode.
#include "app/app_context.hpp"
#include "core/encoding.hpp"
#include "fakes/fake_tray_host.hpp"
#include "support/crashed_writer.hpp"
#include "support/png_check.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"
#include "support/x11_probe.hpp"

#include <gtest/gtest.h>

#include <signal.h>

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
    ADD_FAILURE() << loaded.error();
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

class DesktopShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = Harness::missing_tools()) GTEST_SKIP() << *missing;
    ASSERT_TRUE(fs::exists(kAppPath)) << kAppPath;
  }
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

}  // namespace
}  // namespace qbh::testing::webdriver
