#pragma once
// What starting a child and waiting for one share inside the platform layer: blocking reaps, poll
// time-outs and the texts of errno values. Only src/platform/process*.cpp use it.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace qbh::platform::process_detail {

using Clock = std::chrono::steady_clock;

std::string errno_text(int error_number);
// waitpid() without a time limit, retried on EINTR; answers what waitpid() answered.
int wait_blocking(pid_t pid, int& raw);
// What is left of a wait as poll()'s time-out: whole milliseconds rounded up, within an int.
int poll_timeout(Clock::duration remaining);

}  // namespace qbh::platform::process_detail
