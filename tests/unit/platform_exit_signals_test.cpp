// Exit signals reach the handler once, on its own thread, and leave the process as they found it.
#include "platform/exit_signals.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

namespace qbh::platform {
namespace {

using namespace std::chrono_literals;

class Seen {
 public:
  ExitSignals::Callback callback() {
    return [this](int signal) {
      const std::lock_guard lock(mutex_);
      signals_.push_back(signal);
      changed_.notify_all();
    };
  }
  std::vector<int> wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return signals_.size() >= count; });
    return signals_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> signals_;
};

TEST(ExitSignals, EachSignalReachesTheHandlerOnceInsteadOfEndingTheProcess) {
  for (const int signal : kExitSignals) {
    SCOPED_TRACE(signal);
    // Whatever the test runner left: as a fresh program gets them.
    ::signal(signal, SIG_DFL);
    Seen seen;
    auto installed = ExitSignals::install(seen.callback());
    ASSERT_TRUE(installed.ok()) << installed.error();
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_EQ(seen.wait_for(1, 10s), std::vector<int>{signal});
    // Later signals, while the clean-up would run, change nothing.
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(seen.wait_for(2, 200ms), std::vector<int>{signal});
  }
}

TEST(ExitSignals, HandlersGoBackAndIgnoredSignalsStayIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before_hup {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before_hup), 0);
  struct sigaction before_term {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before_term), 0);
  {
    Seen seen;
    auto installed = ExitSignals::install(seen.callback());
    ASSERT_TRUE(installed.ok()) << installed.error();
    auto second = ExitSignals::install(seen.callback());
    EXPECT_FALSE(second.ok());
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_TRUE(seen.wait_for(1, 200ms).empty());
  }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before_term.sa_handler);
  ::sigaction(SIGHUP, &before_hup, nullptr);
}

TEST(ExitSignals, ExitCodeIsTheShellConvention) {
  EXPECT_EQ(exit_code_after(SIGTERM), 143);
  EXPECT_EQ(exit_code_after(SIGINT), 130);
  EXPECT_EQ(exit_code_after(SIGHUP), 129);
}

}  // namespace
}  // namespace qbh::platform
