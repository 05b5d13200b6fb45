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
};

void cleanup_processes(const AppHandle& app, const CleanupTimings& timings = {});

inline constexpr const char* kExitSignalReceived = "Received SIG{}; cleaning up before exit";

// A logout, kill or closed terminal: the same clean-up as Quit, with a line saying why.
void cleanup_after_signal(const AppHandle& app, int signal, const CleanupTimings& timings = {});

}  // namespace qbh::app
