// The sign-in return through a second start: the running window's page receives "oauth-callback" with
// the link exactly as passed, and the second process ends by itself.
#include "platform/process.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>

namespace qbh::testing::webdriver {
namespace {

using std::chrono::milliseconds;

constexpr const char* kAppPath = QBH_APP_PATH;
constexpr const char* kPageUrl = "qbh://localhost/index.html";
constexpr milliseconds kPageLoadBound{60'000};
constexpr milliseconds kSecondStartBound{30'000};
constexpr milliseconds kEventBound{15'000};

TEST(DeepLinkSmoke, SecondStartWithASignInReturnReachesThePage) {
  if (auto missing = Harness::missing_tools()) GTEST_SKIP() << *missing;
  BrowserOptions app;
  app.binary = kAppPath;
  app.args = {"--automation"};
  auto started = Harness::start(app);
  ASSERT_TRUE(started) << started.error();
  Session& session = (*started)->session();
  auto loaded = session.wait_until(
      fmt::format("return document.readyState === 'complete' && location.href === {};", Json(kPageUrl).dump()),
      kPageLoadBound);
  ASSERT_TRUE(loaded) << loaded.error();
  auto listening = session.execute_sync(
      "window.__returns = []; window.__QBH__.listen('oauth-callback', e => window.__returns.push(e.payload));");
  ASSERT_TRUE(listening) << listening.error();

  const std::string link = "quillbarrow://auth/callback?code=abc&state=xyz";
  platform::SpawnOptions second;
  second.argv = {kAppPath, link};
  second.stdout_mode = platform::Stdio::pipe;
  second.stderr_mode = platform::Stdio::pipe;
  auto ran = platform::run_captured(second, "", kSecondStartBound);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->status.success()) << ran->status.describe() << "\n" << ran->stderr_text;

  auto delivered = session.wait_until("return window.__returns.length >= 2;", kEventBound);
  ASSERT_TRUE(delivered) << delivered.error();
  auto returns = session.execute_sync("return window.__returns;");
  ASSERT_TRUE(returns) << returns.error();
  // Once to every listener and once more through the main window.
  EXPECT_EQ(*returns, Json::array({link, link}));
}

}  // namespace
}  // namespace qbh::testing::webdriver
