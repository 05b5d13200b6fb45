// The sign-in return through a second start: the running window's page receives "oauth-callback" with
// the link exactly as passed, and the second process ends by itself. And the bridge's other side: a
// page outside the application's origin gets no answer from the command layer.
#include "fakes/no_update_endpoint.hpp"
#include "platform/process.hpp"
#include "support/fake_opener.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace qbh::testing::webdriver {
namespace {

using std::chrono::milliseconds;

constexpr const char* kAppPath = QBH_APP_PATH;
constexpr const char* kPageUrl = "qbh://localhost/index.html";
constexpr milliseconds kPageLoadBound{60'000};
constexpr milliseconds kSecondStartBound{30'000};
constexpr milliseconds kEventBound{15'000};

// The application under the driver, its page loaded; a failure is recorded and answers null.
std::unique_ptr<Harness> start_app_at_its_page() {
  BrowserOptions app;
  app.binary = kAppPath;
  app.args = {"--automation"};
  auto started = Harness::start(app);
  if (!started) {
    ADD_FAILURE() << started.error();
    return nullptr;
  }
  auto loaded = (*started)->session().wait_until(
      fmt::format("return document.readyState === 'complete' && location.href === {};", Json(kPageUrl).dump()),
      kPageLoadBound);
  if (!loaded) {
    ADD_FAILURE() << loaded.error();
    return nullptr;
  }
  return std::move(*started);
}

TEST(DeepLinkSmoke, SecondStartWithASignInReturnReachesThePage) {
  if (auto missing = Harness::missing_tools()) GTEST_SKIP() << *missing;
  NoUpdateEndpoint updates;
  auto harness = start_app_at_its_page();
  ASSERT_TRUE(harness);
  Session& session = harness->session();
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

TEST(BridgeOrigin, PagesOutsideTheApplicationAreRefused) {
  if (auto missing = Harness::missing_tools()) GTEST_SKIP() << *missing;
  NoUpdateEndpoint updates;
  auto harness = start_app_at_its_page();
  ASSERT_TRUE(harness);
  Session& session = harness->session();

  // The window leaves its own pages only for the empty page; the script channel is still there, but
  // the page's calls are not answered.
  ASSERT_TRUE(session.navigate("about:blank"));
  auto url = session.current_url();
  ASSERT_TRUE(url) << url.error();
  ASSERT_EQ(*url, "about:blank");
  auto answer = session.execute_async(
      "const channel = window.webkit.messageHandlers.qbh;"
      "channel.postMessage(JSON.stringify({cmd: 'get_settings', args: {}}))"
      "  .then(text => done(JSON.parse(text)), e => done({rejected: String(e)}));");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["err"], "Command calls are only answered for the application's own pages") << answer->dump();
  EXPECT_FALSE((*answer).contains("ok"));
  auto bridge = session.execute_sync("return typeof window.__QBH__;");
  ASSERT_TRUE(bridge) << bridge.error();
  EXPECT_EQ(*bridge, "undefined") << "the bridge script is injected into the application's pages only";
}

TEST(BridgeOrigin, WebLinksOpenInTheBrowserAndTheWindowStays) {
  if (auto missing = Harness::missing_tools()) GTEST_SKIP() << *missing;
  NoUpdateEndpoint updates;
  FakeOpener opener;  // first on PATH, inherited by the driver and the application
  auto harness = start_app_at_its_page();
  ASSERT_TRUE(harness);
  Session& session = harness->session();
  // A web link with target "_blank" goes to the default browser.
  const std::string linked = "https://example.invalid/help?a=1&b=2";
  auto clicked = session.execute_sync(
      "const a = document.createElement('a'); a.href = arguments[0]; a.target = '_blank';"
      "a.textContent = 'help'; document.body.appendChild(a); a.click();",
      Json::array({linked}));
  ASSERT_TRUE(clicked) << clicked.error();
  const auto deadline = std::chrono::steady_clock::now() + kEventBound;
  while (opener.arguments().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(opener.arguments(), std::vector<std::string>{linked});

  // A navigation of the window itself away from the application's pages does not happen.
  (void)session.execute_sync("location.href = 'http://127.0.0.1:9/elsewhere';");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto url = session.current_url();
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, kPageUrl);
}

}  // namespace
}  // namespace qbh::testing::webdriver
