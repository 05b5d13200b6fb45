#pragma once
// The bot runtime's waits. Tests construct it with shorter ones.
#include <chrono>

namespace qbh::discord_bot {

struct BotTimings {
  // A stop waits this long for the status loop, then cancels it.
  std::chrono::milliseconds status_task_wait{5'000};
  // A stop waits this long for the run task after the stop signal, then cancels it: its gateway
  // connection is closed at once, without waiting for Discord's answer to the close.
  std::chrono::milliseconds run_task_wait{10'000};
  // After a cancellation, how long a stop waits for the task to notice before it goes on.
  std::chrono::milliseconds cancel_wait{1'000};
  // The status loop's interval; its first tick is at once.
  std::chrono::milliseconds status_interval{30'000};
};

}  // namespace qbh::discord_bot
