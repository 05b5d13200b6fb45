#include "core/task_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qbh::tasks {
namespace {

using namespace std::chrono_literals;

// Generous: these bound how long a broken runtime may hang a test, they do not measure speed.
constexpr auto kPatience = 10s;
constexpr auto kLongSleep = 30s;

// A gate that tasks wait at until the test opens it (or the patience runs out).
class Gate {
 public:
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kPatience, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// In every test the state that tasks touch is declared before the runtime, so it outlives the workers.

// Polls until the condition holds; false when it never did within the patience.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(TaskRuntimeTest, ManyBlockingTasksRunAtTheSameTime) {
  // Every task waits until all of them have started: only a pool that grows to one thread per
  // blocked task gets them all through.
  constexpr int kTasks = 48;
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> saw_everyone{0};
  TaskRuntime runtime;

  std::vector<TaskHandle> handles;
  for (int i = 0; i < kTasks; ++i) {
    handles.push_back(runtime.spawn([&](std::stop_token) {
      std::unique_lock lock(mutex);
      ++started;
      cv.notify_all();
      if (cv.wait_for(lock, kPatience, [&] { return started == kTasks; })) ++saw_everyone;
    }));
  }
  for (const auto& handle : handles) {
    ASSERT_TRUE(handle.wait_for(kPatience));
    EXPECT_TRUE(handle.is_finished());
  }
  EXPECT_EQ(saw_everyone.load(), kTasks);
  EXPECT_GE(runtime.worker_count(), static_cast<std::size_t>(kTasks));
}

TEST(TaskRuntimeTest, WaitForReportsWhetherTheTaskFinished) {
  Gate gate;
  TaskRuntime runtime;
  const TaskHandle handle = runtime.spawn([&](std::stop_token) { gate.wait(); });
  ASSERT_TRUE(handle.valid());

  EXPECT_FALSE(handle.wait_for(50ms));
  EXPECT_FALSE(handle.is_finished());

  gate.open();
  EXPECT_TRUE(handle.wait_for(kPatience));
  EXPECT_TRUE(handle.is_finished());
  handle.wait();  // returns at once for a finished task
  EXPECT_TRUE(handle.wait_for(0ms));
}

TEST(TaskRuntimeTest, CopiesOfAHandleShareTheTask) {
  std::atomic<bool> completed_sleep{true};
  TaskRuntime runtime;
  const TaskHandle original =
      runtime.spawn([&](std::stop_token stop) { completed_sleep = sleep_for(stop, kLongSleep); });
  TaskHandle copy = original;

  copy.request_stop();
  EXPECT_TRUE(original.wait_for(kPatience));
  EXPECT_TRUE(copy.is_finished());
  EXPECT_FALSE(completed_sleep.load());
}

TEST(TaskRuntimeTest, DefaultHandleHasNothingToWaitFor) {
  TaskHandle handle;
  EXPECT_FALSE(handle.valid());
  EXPECT_TRUE(handle.is_finished());
  EXPECT_TRUE(handle.wait_for(0ms));
  handle.wait();
  handle.request_stop();
}

TEST(TaskRuntimeTest, RequestStopWakesSleepForEarly) {
  Gate asleep;
  std::atomic<int> outcome{-1};
  TaskRuntime runtime;
  TaskHandle handle = runtime.spawn([&](std::stop_token stop) {
    asleep.open();
    // The longest possible sleep: only the stop request can end it.
    outcome = sleep_for(stop, std::chrono::milliseconds::max()) ? 1 : 0;
  });
  ASSERT_TRUE(asleep.wait());
  EXPECT_FALSE(handle.wait_for(20ms));

  handle.request_stop();
  ASSERT_TRUE(handle.wait_for(kPatience));
  EXPECT_EQ(outcome.load(), 0);
}

TEST(TaskRuntimeTest, SleepForReportsWhetherTheWholeTimePassed) {
  std::stop_source source;
  EXPECT_TRUE(sleep_for(source.get_token(), 20ms));
  EXPECT_TRUE(sleep_for(source.get_token(), 0ms));
  EXPECT_TRUE(sleep_for(std::stop_token{}, 10ms));  // a token that can never stop

  source.request_stop();
  EXPECT_FALSE(sleep_for(source.get_token(), kLongSleep));
  EXPECT_FALSE(sleep_for(source.get_token(), std::chrono::milliseconds::max()));
  EXPECT_FALSE(sleep_for(source.get_token(), 0ms));
}

TEST(TaskRuntimeTest, SequentialTasksReuseTheIdleWorker) {
  std::vector<std::thread::id> threads;
  std::mutex mutex;
  TaskRuntime runtime;
  for (int i = 0; i < 20; ++i) {
    const TaskHandle handle = runtime.spawn([&](std::stop_token) {
      const std::lock_guard lock(mutex);
      threads.push_back(std::this_thread::get_id());
    });
    ASSERT_TRUE(handle.wait_for(kPatience));
    EXPECT_EQ(runtime.worker_count(), 1U) << "after task " << i;
  }
  ASSERT_EQ(threads.size(), 20U);
  for (const auto& id : threads) EXPECT_EQ(id, threads.front());
}

TEST(TaskRuntimeTest, UnlimitedIdleTimeoutKeepsTheWorker) {
  TaskRuntime runtime(RuntimeOptions{.idle_timeout = std::chrono::milliseconds::max()});
  const TaskHandle handle = runtime.spawn([](std::stop_token) {});
  ASSERT_TRUE(handle.wait_for(std::chrono::milliseconds::max()));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runtime.worker_count(), 1U);
}

TEST(TaskRuntimeTest, IdleWorkersEndAfterTheTimeoutAndNewOnesStartLater) {
  Gate gate;
  std::atomic<bool> ran{false};
  TaskRuntime runtime(RuntimeOptions{.idle_timeout = 100ms});
  std::vector<TaskHandle> handles;
  for (int i = 0; i < 3; ++i) handles.push_back(runtime.spawn([&](std::stop_token) { gate.wait(); }));
  EXPECT_EQ(runtime.worker_count(), 3U);
  gate.open();
  for (const auto& handle : handles) ASSERT_TRUE(handle.wait_for(kPatience));

  EXPECT_TRUE(eventually([&] { return runtime.worker_count() == 0; }));

  // The ended workers are gone for good; the runtime still runs new work.
  const TaskHandle later = runtime.spawn([&](std::stop_token) { ran = true; });
  EXPECT_TRUE(later.wait_for(kPatience));
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(eventually([&] { return runtime.worker_count() == 0; }));
}

TEST(TaskRuntimeTest, DestructorStopsSleepingTasksAndJoinsThem) {
  constexpr int kSleepers = 4;
  std::atomic<int> stopped_early{0};
  std::atomic<int> running{0};
  std::vector<TaskHandle> handles;
  {
    TaskRuntime runtime;
    for (int i = 0; i < kSleepers; ++i) {
      handles.push_back(runtime.spawn([&](std::stop_token stop) {
        ++running;
        if (!sleep_for(stop, kLongSleep)) {
          // Still working after the stop: the destructor must wait for this to finish.
          std::this_thread::sleep_for(20ms);
          ++stopped_early;
        }
      }));
    }
    ASSERT_TRUE(eventually([&] { return running.load() == kSleepers; }));
  }
  EXPECT_EQ(stopped_early.load(), kSleepers);
  for (const auto& handle : handles) EXPECT_TRUE(handle.is_finished());
}

TEST(TaskRuntimeTest, AnExceptionInABodyFinishesTheTaskAndSparesTheRuntime) {
  std::atomic<int> ran{0};
  TaskRuntime runtime;
  ::testing::internal::CaptureStderr();
  const TaskHandle thrower = runtime.spawn([](std::stop_token) { throw std::runtime_error("disk on fire"); });
  const TaskHandle odd_thrower = runtime.spawn([](std::stop_token) { throw 42; });
  const bool finished = thrower.wait_for(kPatience) && odd_thrower.wait_for(kPatience);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  EXPECT_NE(log.find("disk on fire"), std::string::npos) << log;

  // The workers that ran the throwing bodies keep serving.
  std::vector<TaskHandle> handles;
  for (int i = 0; i < 4; ++i) handles.push_back(runtime.spawn([&](std::stop_token) { ++ran; }));
  for (const auto& handle : handles) ASSERT_TRUE(handle.wait_for(kPatience));
  EXPECT_EQ(ran.load(), 4);
}

TEST(TaskRuntimeTest, CapturesAreReleasedByTheTimeWaitReturns) {
  TaskRuntime runtime;
  auto resource = std::make_shared<int>(7);
  const TaskHandle handle = runtime.spawn([held = resource](std::stop_token) { EXPECT_EQ(*held, 7); });
  handle.wait();
  EXPECT_EQ(resource.use_count(), 1);
}

TEST(TaskRuntimeTest, TasksMaySpawnMoreTasks) {
  std::atomic<bool> inner_ran{false};
  TaskHandle inner;
  std::mutex mutex;
  TaskRuntime runtime;
  const TaskHandle outer = runtime.spawn([&](std::stop_token) {
    TaskHandle spawned = runtime.spawn([&](std::stop_token) { inner_ran = true; });
    const std::lock_guard lock(mutex);
    inner = spawned;
  });
  ASSERT_TRUE(outer.wait_for(kPatience));
  const std::lock_guard lock(mutex);
  ASSERT_TRUE(inner.wait_for(kPatience));
  EXPECT_TRUE(inner_ran.load());
}

TEST(TaskRuntimeTest, TaskSpawnedDuringShutdownStillRunsStopped) {
  std::atomic<int> child_saw_stop{-1};
  {
    Gate started;
    TaskRuntime runtime;
    runtime.spawn([&](std::stop_token stop) {
      started.open();
      static_cast<void>(sleep_for(stop, kLongSleep));
      // The destructor is running now; work handed over at this point must not be lost or hang it.
      runtime.spawn([&](std::stop_token child_stop) { child_saw_stop = child_stop.stop_requested() ? 1 : 0; });
    });
    ASSERT_TRUE(started.wait());
  }
  EXPECT_EQ(child_saw_stop.load(), 1);
}

}  // namespace
}  // namespace qbh::tasks
