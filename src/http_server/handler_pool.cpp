/*
 * Runs submitted jobs on threads started by the constructor, each worker taking the oldest job off
 * one queue guarded by `mutex_`. An idle worker first watches the atomic count without the lock,
 * then sleeps on `wake_`. A stop wins over jobs still queued.
 */
#include "http_server/handler_pool.hpp"

#include <pthread.h>

namespace qbh::http_server {

namespace {
// Reading the clock costs more than a pause; it is read now and then while watching.
constexpr unsigned kPausesPerClockRead = 32;
}  // namespace

HandlerPool::HandlerPool(std::size_t threads, std::string name) : name_(std::move(name)) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

HandlerPool::~HandlerPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void HandlerPool::submit(std::function<void()> job) {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    ++queued_;
    // Read under the lock: a worker not counted yet must still take the lock, and then finds the
    // job before it would wait, so no wake-up is lost.
    wake = sleeping_ > 0;
  }
  if (wake) wake_.notify_one();
}

void HandlerPool::work() {
  ::pthread_setname_np(::pthread_self(), name_.c_str());
  for (;;) {
    const auto watch_until = std::chrono::steady_clock::now() + kWatchBeforeSleep;
    for (unsigned round = 1; queued_.load(std::memory_order_relaxed) == 0 && !stopping_.load(std::memory_order_relaxed); ++round) {
      __builtin_ia32_pause();
      if (round % kPausesPerClockRead == 0 && std::chrono::steady_clock::now() >= watch_until) break;
    }
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++sleeping_;
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --sleeping_;
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      --queued_;
    }
    // Runs without the lock, so other workers can take jobs meanwhile. An exception leaving the
    // job would end the process.
    job();
  }
}

}  // namespace qbh::http_server
