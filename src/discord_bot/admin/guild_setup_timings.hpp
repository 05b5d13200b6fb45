#pragma once
// Every number of the guild set-up engine. Tests shorten the waits and record them through `sleep`.
#include "discord/limits.hpp"

#include <chrono>
#include <functional>
#include <thread>

namespace qbh::discord_bot {

using namespace std::chrono_literals;

struct GuildSetupTimings {
  int get_attempts = 3;
  int delete_attempts = 5;
  // After a transport error, and after a refused GET.
  std::chrono::milliseconds retry_wait = 1s;
  // A 5xx on a DELETE waits this many times the attempt number.
  std::chrono::milliseconds server_error_step = 1s;
  // A 429 whose retry-after is missing or unreadable.
  std::chrono::milliseconds default_retry_after = 2s;
  // Added to every rate-limit wait, so the bucket has surely reset.
  std::chrono::milliseconds pad = 100ms;
  // The longest wait a header may ask for; a longer one is cut to this.
  std::chrono::milliseconds max_header_wait = 60s;
  // Each raw exchange (clean-up, temporary channel, status).
  discord::RestLimits raw_rest{};
  // The build's client waits out buckets longer than the layer's usual cap, or a 429 would drop the
  // remaining roles and channels.
  discord::RestLimits build_rest = [] {
    discord::RestLimits limits;
    limits.max_wait = 120s;
    limits.call_deadline = 300s;
    limits.max_attempts = 6;
    return limits;
  }();
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
  };
};

}  // namespace qbh::discord_bot
