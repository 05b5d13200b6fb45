/*
 * Turns a run of exit signals into one clean-up and one way out. on_signal() hands the first
 * signal's clean-up to the post hook or to worker_, and later signals wait on changed_ for it to
 * start and finish. mutex_ guards the start and finish marks that claim(), run_clean_up() and
 * on_signal() share.
 */
#include "app/exit_on_signal.hpp"

#include "platform/exit_signals.hpp"

#include <utility>

namespace qbh::app {

ExitOnSignal::ExitOnSignal(Hooks hooks, ExitOnSignalTimings timings) : hooks_(std::move(hooks)), timings_(timings) {}

ExitOnSignal::~ExitOnSignal() {
  if (worker_.joinable()) worker_.join();
}

int ExitOnSignal::exit_code() const { return platform::exit_code_after(*first_signal_); }

bool ExitOnSignal::claim() {
  std::lock_guard held(mutex_);
  if (started_at_) return false;
  started_at_ = Clock::now();
  leaves_itself_ = true;
  changed_.notify_all();
  return true;
}

void ExitOnSignal::run_clean_up() {
  hooks_.clean_up(*first_signal_);
  std::lock_guard held(mutex_);
  finished_ = true;
  changed_.notify_all();
}

void ExitOnSignal::on_signal(int signal) {
  std::unique_lock held(mutex_);
  if (!first_signal_) {
    first_signal_ = signal;
    first_at_ = Clock::now();
    if (!hooks_.post) {
      started_at_ = first_at_;
      leaves_itself_ = true;
      worker_ = std::thread([this] {
        run_clean_up();
        hooks_.leave(exit_code());
      });
      return;
    }
    // Unlocked before posting: a hook that runs the task at once would otherwise block in claim(),
    // which locks mutex_ again.
    held.unlock();
    hooks_.post([this] {
      if (!claim()) return;
      run_clean_up();
      hooks_.leave(exit_code());
    });
    return;
  }

  const bool started =
      changed_.wait_until(held, first_at_ + timings_.start_wait, [this] { return started_at_.has_value(); });
  if (!started) {
    // The loop is stuck: the clean-up runs beside it, and the process ends here, not in the loop.
    started_at_ = Clock::now();
    worker_ = std::thread([this] { run_clean_up(); });
  }
  const bool finished = changed_.wait_until(held, *started_at_ + timings_.cleanup_bound, [this] { return finished_; });
  // After a takeover leaves_itself_ is still false, so even a finished clean-up ends through
  // end_now().
  if (leaves_itself_ && finished) return;
  held.unlock();
  hooks_.end_now(exit_code());
}

}  // namespace qbh::app
