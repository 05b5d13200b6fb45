#pragma once
// Timing work the way `time` does: wall-clock seconds, CPU seconds (user and system,
// every thread) and, for a child process, its peak resident size. Reference tools and our own
// programs run as children measured alike; in-process work is measured on this process.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qbh::bench {

struct Usage {
  double wall_s = 0;
  double cpu_s = 0;
  std::uint64_t peak_rss_bytes = 0;  // 0 for in-process work: this process's peak includes the rest
  Usage& operator+=(const Usage& other);
};

// Runs the program (under GNU time, for its peak size) to its end with standard output and error to the null device (the error output
// inherited with `show_errors`), the whole of its life timed; throws when it can't be started or
// does not exit with 0.
Usage run_measured(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& env = {}, bool show_errors = true);

// Times `work` on this process (CPU time of all its threads).
template <typename Work>
Usage measure_in_process(Work&& work);

// The CPU time this process used so far, all threads.
double process_cpu_seconds();

template <typename Work>
Usage measure_in_process(Work&& work) {
  const double cpu_before = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  Usage usage;
  usage.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  usage.cpu_s = process_cpu_seconds() - cpu_before;
  return usage;
}

}  // namespace qbh::bench
