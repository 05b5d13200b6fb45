#include "core/task_runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <list>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qbh::tasks {

namespace detail {

struct TaskShared {
  explicit TaskShared(std::function<void(std::stop_token)> task_body) : body(std::move(task_body)) {}

  std::stop_source stop;
  std::function<void(std::stop_token)> body;
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
};

}  // namespace detail

namespace {

using detail::TaskShared;

// Even a failing write to stderr must not throw out of a worker thread.
void log_line(std::string_view text) noexcept {
  try {
    fmt::print(stderr, "{}\n", text);
  } catch (...) {
  }
}

// now + duration, saturating instead of overflowing, so that milliseconds::max() means "for ever".
std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds duration) {
  const auto now = std::chrono::steady_clock::now();
  if (duration >
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now)) {
    return std::chrono::steady_clock::time_point::max();
  }
  return now + duration;
}

// Runs the body; an escaping exception must never take the worker thread down.
void run_body(TaskShared& task) {
  try {
    task.body(task.stop.get_token());
  } catch (const std::exception& error) {
    try {
      log_line(fmt::format("task ended with an exception: {}", error.what()));
    } catch (...) {
      log_line("task ended with an exception");
    }
  } catch (...) {
    log_line("task ended with an unknown exception");
  }
  // Captures go before waiters are told, so a caller that waited may rely on them being released.
  task.body = nullptr;
}

void mark_finished(TaskShared& task) {
  {
    const std::lock_guard lock(task.mutex);
    task.finished = true;
  }
  task.finished_cv.notify_all();
}

}  // namespace

bool TaskHandle::is_finished() const {
  if (!shared_) return true;
  const std::lock_guard lock(shared_->mutex);
  return shared_->finished;
}

bool TaskHandle::wait_for(std::chrono::milliseconds limit) const {
  if (!shared_) return true;
  std::unique_lock lock(shared_->mutex);
  return shared_->finished_cv.wait_until(lock, deadline_after(limit), [this] { return shared_->finished; });
}

void TaskHandle::wait() const {
  if (!shared_) return;
  std::unique_lock lock(shared_->mutex);
  shared_->finished_cv.wait(lock, [this] { return shared_->finished; });
}

void TaskHandle::request_stop() {
  if (shared_) shared_->stop.request_stop();
}

struct TaskRuntime::Impl {
  struct Worker {
    std::thread thread;
    std::condition_variable wake;
    // The task being run or handed over by spawn(); guarded by Impl::mutex.
    std::shared_ptr<TaskShared> task;
    bool idle = false;
    bool exited = false;
  };

  explicit Impl(RuntimeOptions runtime_options) : options(runtime_options) {}

  void worker_loop(Worker& worker);
  // Moves workers that ended on their idle time-out into `out`, to be joined outside the lock.
  void take_exited(std::list<Worker>& out);
  static void join_all(std::list<Worker>& list);

  const RuntimeOptions options;
  mutable std::mutex mutex;
  std::list<Worker> workers;  // list: a worker's address stays valid while its thread runs
  std::vector<Worker*> idle;  // most recently idle last, so the oldest idle workers time out first
  // Only used when a new thread could not be started: the next free worker picks these up.
  std::deque<std::shared_ptr<TaskShared>> pending;
  std::size_t live_workers = 0;
  std::size_t exited_workers = 0;
  bool stopping = false;
};

void TaskRuntime::Impl::worker_loop(Worker& worker) {
  std::unique_lock lock(mutex);
  for (;;) {
    if (!worker.task && !pending.empty()) {
      worker.task = std::move(pending.front());
      pending.pop_front();
    }
    if (!worker.task) {
      if (stopping) break;
      if (!worker.idle) {
        idle.push_back(&worker);
        worker.idle = true;
      }
      const bool signalled = worker.wake.wait_until(lock, deadline_after(options.idle_timeout), [&] {
        return worker.task != nullptr || stopping || !pending.empty();
      });
      if (!worker.task) {
        std::erase(idle, &worker);
        worker.idle = false;
        if (signalled || !pending.empty()) continue;
        break;  // idle for the whole time-out
      }
    }

    const std::shared_ptr<TaskShared> task = worker.task;
    lock.unlock();
    run_body(*task);
    lock.lock();
    worker.task.reset();
    // Become available again before the owner can see the end, so that a spawn right after wait()
    // reuses this worker instead of starting another thread.
    if (!pending.empty()) {
      worker.task = std::move(pending.front());
      pending.pop_front();
    } else if (!stopping) {
      idle.push_back(&worker);
      worker.idle = true;
    }
    mark_finished(*task);
  }
  worker.exited = true;
  --live_workers;
  ++exited_workers;
}

void TaskRuntime::Impl::take_exited(std::list<Worker>& out) {
  // While stopping the destructor walks the list unlocked, so it must not change then.
  if (exited_workers == 0 || stopping) return;
  for (auto it = workers.begin(); it != workers.end();) {
    const auto next = std::next(it);
    // A worker whose thread object spawn() has not stored yet stays until the destructor joins it.
    if (it->exited && it->thread.joinable()) {
      out.splice(out.end(), workers, it);
      --exited_workers;
    }
    it = next;
  }
}

void TaskRuntime::Impl::join_all(std::list<Worker>& list) {
  for (Worker& worker : list) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

TaskRuntime::TaskRuntime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {}

TaskRuntime::~TaskRuntime() {
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    for (Impl::Worker& worker : impl_->workers) {
      if (worker.task) worker.task->stop.request_stop();
      worker.wake.notify_one();
    }
    for (const auto& task : impl_->pending) task->stop.request_stop();
  }
  // While stopping, the worker list no longer changes: spawn() adds no threads and nobody reaps.
  Impl::join_all(impl_->workers);
}

TaskHandle TaskRuntime::spawn(std::function<void(std::stop_token)> body) {
  auto task = std::make_shared<TaskShared>(std::move(body));
  // Workers that timed out are joined after the hand-over, off the lock; declared first so the
  // join happens on every return path.
  std::list<Impl::Worker> exited;
  struct JoinOnExit {
    std::list<Impl::Worker>& workers;
    ~JoinOnExit() { Impl::join_all(workers); }
  } join_exited{exited};

  Impl::Worker* fresh = nullptr;
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->take_exited(exited);
    if (impl_->stopping) {
      // Spawned by a task while the runtime shuts down: it still runs, but already told to stop.
      task->stop.request_stop();
      if (impl_->live_workers > 0) {
        impl_->pending.push_back(task);
        if (!impl_->idle.empty()) impl_->idle.back()->wake.notify_one();
        return TaskHandle(task);
      }
    } else if (!impl_->idle.empty()) {
      Impl::Worker* worker = impl_->idle.back();
      impl_->idle.pop_back();
      worker->idle = false;
      worker->task = task;
      worker->wake.notify_one();
      return TaskHandle(task);
    } else {
      fresh = &impl_->workers.emplace_back();
      fresh->task = task;
      ++impl_->live_workers;
    }
  }

  if (fresh == nullptr) {
    // No worker will ever pick it up: run it here rather than leave a handle that never finishes.
    run_body(*task);
    mark_finished(*task);
    return TaskHandle(task);
  }

  // Created outside the lock: starting a thread is slow and must not hold up workers going idle.
  // The thread object itself is only touched under the lock, where take_exited() reads it.
  std::thread thread;
  try {
    thread = std::thread([impl = impl_.get(), fresh] { impl->worker_loop(*fresh); });
  } catch (const std::system_error& error) {
    log_line(fmt::format("could not start a worker thread: {}", error.what()));
  }

  bool run_here = false;
  {
    const std::lock_guard lock(impl_->mutex);
    if (thread.joinable()) {
      fresh->thread = std::move(thread);
    } else {
      impl_->workers.remove_if([fresh](const Impl::Worker& worker) { return &worker == fresh; });
      --impl_->live_workers;
      if (impl_->live_workers > 0) {
        // A busy worker picks it up when it is done, or an idle one right now.
        impl_->pending.push_back(task);
        if (!impl_->idle.empty()) impl_->idle.back()->wake.notify_one();
      } else {
        run_here = true;
      }
    }
  }
  if (run_here) {
    run_body(*task);
    mark_finished(*task);
  }
  return TaskHandle(task);
}

std::size_t TaskRuntime::worker_count() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->live_workers;
}

bool sleep_for(const std::stop_token& stop, std::chrono::milliseconds duration) {
  if (stop.stop_requested()) return false;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate never holds: the wait ends only on the deadline or on a stop request.
  static_cast<void>(wake.wait_until(lock, stop, deadline_after(duration), [] { return false; }));
  return !stop.stop_requested();
}

}  // namespace qbh::tasks
