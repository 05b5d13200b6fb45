#pragma once
// The signals that end a desktop application from outside: SIGTERM (logout, kill), SIGINT (Ctrl+C),
// SIGHUP (a closed terminal) and SIGQUIT (Ctrl+\ in a terminal). While an ExitSignals lives, each
// of them is handed to a callback on a thread of its own, in order of arrival, instead of ending the
// process, so the application can run its exit clean-up first and decide what a repeated signal
// means. A signal that was ignored when it was installed (nohup, a background job) stays ignored.
// The handlers go back to what they were when it goes. One at a time per process.
#include "core/result.hpp"

#include <array>
#include <csignal>
#include <functional>
#include <memory>

namespace qbh::platform {

inline constexpr std::array<int, 4> kExitSignals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// A write to a closed pipe or socket (a reader that went away) fails with EPIPE instead of ending
// the process without its clean-up. For the whole process and its threads; started programs get the
// default back (platform/process).
void ignore_broken_pipes();

// The exit code of a process that ended its own way after `signal`: 128 + the signal's number.
int exit_code_after(int signal);

class ExitSignals {
 public:
  using Callback = std::function<void(int signal)>;

  static Result<std::unique_ptr<ExitSignals>> install(Callback on_signal);
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

 private:
  struct Impl;
  explicit ExitSignals(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qbh::platform
