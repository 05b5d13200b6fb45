#pragma once
// Exit clean-up: stops what the application started outside itself. Never fails; every step logs
// and goes on, and running it twice is harmless.
#include "command_layer/app_handle.hpp"

#include <chrono>

namespace qbh::app {

struct CleanupTimings {
  std::chrono::milliseconds bot_grace{500};
  std::chrono::milliseconds fxserver_grace{500};
  std::chrono::milliseconds mariadb_grace{1000};
  std::chrono::milliseconds tunnel_grace{500};
  // After SIGKILL only a process stuck in the kernel lingers; it is left to a background reaper.
  std::chrono::milliseconds kill_wait{2000};
  // The log lines, the task starts and emptying the client folder.
  std::chrono::milliseconds own_work{1000};

  // The longest the clean-up takes once it holds the children's slots.
  constexpr std::chrono::milliseconds bound() const {
    return bot_grace + fxserver_grace + kill_wait + mariadb_grace + kill_wait + tunnel_grace + own_work;
  }
};

void cleanup_processes(const AppHandle& app, const CleanupTimings& timings = {});

inline constexpr const char* kExitSignalReceived = "Received SIG{}; cleaning up before exit";

// A logout, kill or closed terminal: the same clean-up as Quit, with a line saying why.
void cleanup_after_signal(const AppHandle& app, int signal, const CleanupTimings& timings = {});

}  // namespace qbh::app
