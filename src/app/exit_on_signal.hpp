#pragma once
// What a signal that ends the application (platform/exit_signals) does: the exit clean-up runs once,
// where the caller posts it (the window's main loop) or else at once on a thread of its own, and the
// process then leaves with 128 + the signal's number. Should the loop be stuck, so that the clean-up
// has not started a few seconds after the first signal, a later signal runs it on a thread of its
// own; and once a later signal came, the process ends no later than the clean-up's bound after the
// clean-up started, whatever the clean-up still waits for.
#include "app/cleanup.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace qbh::app {

struct ExitOnSignalTimings {
  // From the first signal: how long the posted clean-up may take to start.
  std::chrono::milliseconds start_wait{3000};
  // From the clean-up's start: when a later signal ends the process whatever it still waits for.
  std::chrono::milliseconds cleanup_bound = CleanupTimings{}.bound();
};

class ExitOnSignal {
 public:
  struct Hooks {
    // Runs the task where the clean-up belongs (the main loop); it may never run. None: the
    // clean-up starts at once on a thread of its own.
    std::function<void(std::function<void()>)> post;
    // The exit clean-up for that signal.
    std::function<void(int signal)> clean_up;
    // After the clean-up the first signal started: leaves the loop (or the process) with the code.
    std::function<void(int code)> leave;
    // From any thread: ends the process at once with the exit code.
    std::function<void(int code)> end_now;
  };

  ExitOnSignal(Hooks hooks, ExitOnSignalTimings timings);
  ~ExitOnSignal();
  ExitOnSignal(const ExitOnSignal&) = delete;
  ExitOnSignal& operator=(const ExitOnSignal&) = delete;

  // Every signal, in order, from the one signal thread. The first starts the clean-up and returns; a
  // later one returns only once that clean-up has finished (or never: it ends the process).
  void on_signal(int signal);

 private:
  using Clock = std::chrono::steady_clock;

  // The posted task claims the clean-up unless a later signal took it over first.
  bool claim();
  void run_clean_up();
  int exit_code() const;

  Hooks hooks_;
  ExitOnSignalTimings timings_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<int> first_signal_;
  Clock::time_point first_at_{};
  std::optional<Clock::time_point> started_at_;
  // The clean-up under way leaves by itself once done (it was not taken over from a stuck loop).
  bool leaves_itself_ = false;
  bool finished_ = false;
  // The clean-up when nothing is posted, or when a later signal took it over from a stuck loop.
  std::thread worker_;
};

}  // namespace qbh::app
