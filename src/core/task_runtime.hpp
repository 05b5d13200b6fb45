#pragma once
// The async runtime: an elastic pool of worker threads that may block (network, child processes,
// databases). Tasks are cancelled cooperatively through std::stop_token.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace qbh::tasks {

namespace detail {
struct TaskShared;
}

// Shared handle of one spawned task; copies refer to the same task.
class TaskHandle {
 public:
  TaskHandle() = default;
  bool valid() const { return shared_ != nullptr; }
  bool is_finished() const;
  // True when the task finished within the limit.
  bool wait_for(std::chrono::milliseconds limit) const;
  void wait() const;
  // Asks the task to stop; the task sees it through its stop_token.
  void request_stop();

 private:
  friend class TaskRuntime;
  explicit TaskHandle(std::shared_ptr<detail::TaskShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<detail::TaskShared> shared_;
};

struct RuntimeOptions {
  // An idle worker ends after this long without work.
  std::chrono::milliseconds idle_timeout{30'000};
};

class TaskRuntime {
 public:
  explicit TaskRuntime(RuntimeOptions options = {});
  // Requests stop of every unfinished task, then joins all workers.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs the body on an idle worker, or on a new one when none is idle. Exceptions escaping the body
  // are caught and logged; the task then counts as finished.
  TaskHandle spawn(std::function<void(std::stop_token)> body);

  std::size_t worker_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sleeps for `duration` unless a stop is requested first. True when the whole time passed.
bool sleep_for(const std::stop_token& stop, std::chrono::milliseconds duration);

}  // namespace qbh::tasks
