/*
 * Runs a program as a child and reports its wall time, CPU time and peak memory, and reads this
 * process's own CPU time for work done in place. The child is GNU time, which starts the wanted
 * program and writes the peak size to a temporary file. `run_measured` therefore combines three
 * sources: the steady clock, the usage that `wait4` returns and that file. The file is named after
 * this process's id, so runs within one process must follow one another.
 */
#include "support/measured_run.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace qbh::bench {

namespace {

namespace fs = std::filesystem;

constexpr double kMicro = 1e-6;
constexpr std::uint64_t kKiB = 1024;
constexpr const char* kTimeProgram = "/usr/bin/time";

// Joins the two parts of a timeval: 2 s and 500000 µs give 2.5.
double seconds(const timeval& value) { return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) * kMicro; }

// posix_spawn's file actions, freed on every path.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  // A copy would destroy the same actions a second time.
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

}  // namespace

// Times add up, but the peak is the larger of the two, since runs made one after another don't
// hold their memory together: 300 MiB and 200 MiB stay 300 MiB.
Usage& Usage::operator+=(const Usage& other) {
  wall_s += other.wall_s;
  cpu_s += other.cpu_s;
  peak_rss_bytes = std::max(peak_rss_bytes, other.peak_rss_bytes);
  return *this;
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Usage run_measured(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                   bool show_errors) {
  if (argv.empty()) throw std::invalid_argument("no program to run");
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The name must be followed by `=`, so an override of `PATH` leaves `PATH_INFO=x` alone.
    // Replaced entries are dropped here, so that the child doesn't get the same name twice.
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& pair) {
      return text.starts_with(pair.first) && text.size() > pair.first.size() && text[pair.first.size()] == '=';
    });
    if (!replaced) environment.emplace_back(text);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  // Pointers are taken only once `environment` is complete, as a growing vector moves its strings
  // and would leave them dangling.
  std::vector<char*> env_pointers;
  for (auto& entry : environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  // The peak size comes from GNU time's report: a child spawned from this (large) process inherits
  // this process's high-water mark into its own at exec, so wait4's figure would be ours.
  const std::string peak_file = fmt::format("{}/qbh-bench-peak-{}", fs::temp_directory_path().string(), ::getpid());
  // With `-o` the report goes to the file and stays out of the program's error output.
  std::vector<std::string> args = {kTimeProgram, "-f", "%M", "-o", peak_file};
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<char*> arg_pointers;
  for (auto& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!show_errors) posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args.front().c_str(), actions.get(), nullptr, arg_pointers.data(),
                                   env_pointers.data());
  if (spawned != 0) throw std::runtime_error(fmt::format("cannot start {}: {}", kTimeProgram, std::strerror(spawned)));
  // Reaped right here on every path: nothing between the spawn and this wait can throw.
  int status = 0;
  // The usage of a waited-for child includes the descendants it has itself waited for, so the
  // program's CPU time arrives through GNU time's.
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  Usage measured;
  measured.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measured.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  std::ifstream peak(peak_file);
  std::uint64_t peak_kib = 0;
  peak >> peak_kib;
  // `%M` reports KiB: 2048 becomes 2097152 bytes. An unreadable report counts as 0.
  measured.peak_rss_bytes = peak_kib * kKiB;
  std::error_code ignored;
  // Removed before the status check, so a failed run doesn't leave its report behind.
  fs::remove(peak_file, ignored);
  // GNU time passes on the program's exit code, and a program it can't start also ends up here,
  // not at the spawn error above.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(fmt::format("{} failed (wait status {})", argv.front(), status));
  }
  return measured;
}

}  // namespace qbh::bench
