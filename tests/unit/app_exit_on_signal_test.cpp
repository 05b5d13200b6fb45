// An ending signal runs the exit clean-up once and leaves; a later signal ends the process even
// when the main loop is stuck and the posted clean-up never starts, or the clean-up itself hangs.
#include "app/exit_on_signal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qbh::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 10s;
constexpr ExitOnSignalTimings kShort{.start_wait = 100ms, .cleanup_bound = 200ms};

// What the hooks were asked to do, in order ("clean-up 15", "leave 143", "end 143").
class Record {
 public:
  void add(std::string what) {
    std::lock_guard held(mutex_);
    steps_.push_back(std::move(what));
    changed_.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock held(mutex_);
    changed_.wait_for(held, kBound, [&] { return steps_.size() >= count; });
    return steps_;
  }
  std::vector<std::string> now() {
    std::lock_guard held(mutex_);
    return steps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> steps_;
};

// A clean-up that waits until it is let go, as one stuck on a lock would.
class Gate {
 public:
  void wait() {
    std::unique_lock held(mutex_);
    changed_.wait(held, [&] { return open_; });
  }
  void open() {
    std::lock_guard held(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A main loop on a thread of its own, or one that is stuck and keeps what is posted for later.
class Loop {
 public:
  explicit Loop(bool stuck) : stuck_(stuck) {}
  ~Loop() { run_held(); }
  void post(std::function<void()> task) {
    std::lock_guard held(mutex_);
    if (stuck_) {
      held_.push_back(std::move(task));
    } else {
      threads_.emplace_back(std::move(task));
    }
  }
  // The stuck loop comes free and runs what was posted.
  void run_held() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard held(mutex_);
      tasks.swap(held_);
    }
    for (auto& task : tasks) task();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  bool stuck_;
  std::mutex mutex_;
  std::vector<std::function<void()>> held_;
  std::vector<std::thread> threads_;
};

ExitOnSignal::Hooks hooks(Record& record, Loop* loop, Gate* gate = nullptr) {
  ExitOnSignal::Hooks made;
  if (loop != nullptr) made.post = [loop](std::function<void()> task) { loop->post(std::move(task)); };
  made.clean_up = [&record, gate](int signal) {
    record.add("clean-up " + std::to_string(signal));
    if (gate != nullptr) gate->wait();
  };
  made.leave = [&record](int code) { record.add("leave " + std::to_string(code)); };
  made.end_now = [&record](int code) { record.add("end " + std::to_string(code)); };
  return made;
}

TEST(ExitOnSignal, TheFirstSignalCleansUpWhereItIsPostedAndLeaves) {
  struct Case {
    const char* what;
    bool posted;
  };
  for (const auto& test : {Case{"on the main loop", true}, Case{"with no loop, at once", false}}) {
    SCOPED_TRACE(test.what);
    Record record;
    Loop loop(false);
    {
      ExitOnSignal exit(hooks(record, test.posted ? &loop : nullptr), kShort);
      exit.on_signal(SIGTERM);
      EXPECT_EQ(record.wait_for(2), (std::vector<std::string>{"clean-up 15", "leave 143"}));
      // Once the clean-up is done a repeat changes nothing: the loop is already leaving.
      exit.on_signal(SIGINT);
      loop.run_held();
    }
    EXPECT_EQ(record.now(), (std::vector<std::string>{"clean-up 15", "leave 143"}));
  }
}

TEST(ExitOnSignal, ALaterSignalRunsTheCleanUpBesideAStuckLoopAndEnds) {
  Record record;
  Loop loop(true);
  {
    ExitOnSignal exit(hooks(record, &loop), kShort);
    exit.on_signal(SIGTERM);
    EXPECT_TRUE(record.now().empty()) << "the loop is stuck, so nothing ran yet";
    exit.on_signal(SIGTERM);
    EXPECT_EQ(record.wait_for(2), (std::vector<std::string>{"clean-up 15", "end 143"}));
    // The loop coming free later finds the clean-up taken over: nothing runs twice.
    loop.run_held();
  }
  EXPECT_EQ(record.now(), (std::vector<std::string>{"clean-up 15", "end 143"}));
}

TEST(ExitOnSignal, ALaterSignalEndsTheProcessOnceAHangingCleanUpPassedItsBound) {
  struct Case {
    const char* what;
    bool stuck_loop;
  };
  for (const auto& test : {Case{"started on the loop", false}, Case{"taken over from a stuck loop", true}}) {
    SCOPED_TRACE(test.what);
    Record record;
    Loop loop(test.stuck_loop);
    Gate gate;
    {
      ExitOnSignal exit(hooks(record, &loop, &gate), kShort);
      const auto before = std::chrono::steady_clock::now();
      exit.on_signal(SIGQUIT);
      exit.on_signal(SIGTERM);
      // The code of the first signal; the clean-up is still hanging.
      EXPECT_EQ(record.wait_for(2), (std::vector<std::string>{"clean-up 3", "end 131"}));
      EXPECT_GE(std::chrono::steady_clock::now() - before, kShort.cleanup_bound);
      gate.open();
      loop.run_held();
    }
    const auto steps = record.now();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "clean-up 3"), 1);
  }
}

}  // namespace
}  // namespace qbh::app
