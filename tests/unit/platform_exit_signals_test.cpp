// Exit signals reach the handler in order, on its own thread, and leave the process as they found
// it; a closed pipe fails the write instead of ending the process.
#include "platform/exit_signals.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

namespace qbh::platform {
namespace {

using namespace std::chrono_literals;

// Collects the signals a handler receives. The callback runs on another thread than the test body,
// so mutex_ guards signals_. The callback keeps a pointer to this object, which therefore has to
// outlive the installed handler; the tests declare it first so that it is destroyed last.
class Seen {
 public:
  ExitSignals::Callback callback() {
    return [this](int signal) {
      const std::lock_guard lock(mutex_);
      signals_.push_back(signal);
      changed_.notify_all();
    };
  }
  // Returns a copy of the signals so far once count have arrived or the limit has passed. A
  // timeout is not reported as such: the caller sees it as a vector shorter than expected.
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

TEST(ExitSignals, EachSignalReachesTheHandlerInsteadOfEndingTheProcess) {
  EXPECT_EQ(std::vector<int>(kExitSignals.begin(), kExitSignals.end()),
            (std::vector<int>{SIGTERM, SIGINT, SIGHUP, SIGQUIT}));
  for (const int signal : kExitSignals) {
    SCOPED_TRACE(signal);
    // Whatever the test runner left: as a fresh program gets them.
    ::signal(signal, SIG_DFL);
    // Both objects are new on each pass. The handler of the previous pass has been destroyed by
    // then, which matters because a second install is refused while one is in place.
    Seen seen;
    auto installed = ExitSignals::install(seen.callback());
    ASSERT_TRUE(installed.ok()) << installed.error();
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_EQ(seen.wait_for(1, 10s), std::vector<int>{signal});
    // A later one too: what a repeated signal means is the application's to decide.
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(seen.wait_for(2, 10s), (std::vector<int>{signal, SIGTERM}));
  }
}

TEST(ExitSignals, AClosedPipeFailsTheWriteInsteadOfEndingTheProcess) {
  // The SIGPIPE disposition belongs to the whole process, so it is saved here and put back at the
  // end for the tests that follow.
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);
  ignore_broken_pipes();
  int fds[2] = {-1, -1};
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // Cleared first, so that an EPIPE left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
  ::sigaction(SIGPIPE, &before, nullptr);
}

TEST(ExitSignals, HandlersGoBackAndIgnoredSignalsStayIgnored) {
  // SIGHUP is ignored before the install, the state nohup gives a program; SIGTERM is left as
  // found and its handler is remembered for comparison.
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
    // An empty result is wanted here, so this wait runs for its full 200 ms.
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
  // The code is 128 plus the signal number: SIGTERM is 15, which gives 143.
  EXPECT_EQ(exit_code_after(SIGTERM), 143);
  EXPECT_EQ(exit_code_after(SIGINT), 130);
  EXPECT_EQ(exit_code_after(SIGHUP), 129);
  EXPECT_EQ(exit_code_after(SIGQUIT), 131);
}

}  // namespace
}  // namespace qbh::platform
