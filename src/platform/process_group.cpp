/*
 * Finds the running processes of a process group by scanning /proc. live_group_members walks the
 * numbered entries, read_stat takes the state and group out of each one's stat file, and a process
 * counts only if its group matches and it has not ended. The answer is a snapshot, since processes
 * may start or end while the scan runs.
 */
#include "platform/process_group.hpp"

#include "core/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <cstdio>
#include <unistd.h>

#include <array>
#include <charconv>
#include <memory>
#include <optional>
#include <string_view>

namespace qbh::platform {

namespace {

constexpr const char* kProcFolder = "/proc";
// "pid (comm) state ppid pgrp ..." fits easily: comm is at most 16 bytes.
constexpr std::size_t kStatBytes = 512;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct StatFields {
  char state = 0;
  pid_t group = 0;
};

// The whole text must be a positive decimal number that fits pid_t: "420" gives 420, while "self",
// "12a", "0" and "-5" give none. That one test both picks the process folders out of /proc and
// checks the group field.
std::optional<pid_t> as_pid(std::string_view text) {
  pid_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// The state and process group of /proc/<pid>/stat. The command name may hold blanks and
// parentheses, so the fields are read after its last ")".
std::optional<StatFields> read_stat(int proc_fd, const char* pid_name) {
  std::array<char, 64> path{};
  const int length = std::snprintf(path.data(), path.size(), "%s/stat", pid_name);
  // snprintf answers the length the full path needs, so 64 or more means the path was cut.
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return std::nullopt;
  // The process may have ended since readdir listed it; the open then fails and the entry is
  // skipped.
  UniqueFd fd(::openat(proc_fd, path.data(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::array<char, kStatBytes> buffer{};
  const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size() - 1);
  if (got <= 0) return std::nullopt;
  const std::string_view stat(buffer.data(), static_cast<std::size_t>(got));
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // ") S ppid pgrp"
  std::string_view rest = stat.substr(close + 1);
  // Skips blanks and cuts off the text up to the next one: " S 1 420 420" gives "S", "1", "420".
  // Past the end it gives an empty field, which the checks below turn down.
  const auto next_field = [&rest]() -> std::string_view {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto end = rest.find(' ');
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return field;
  };
  const std::string_view state = next_field();
  next_field();  // the parent
  const auto group = as_pid(next_field());
  if (state.size() != 1 || !group) return std::nullopt;
  return StatFields{state.front(), *group};
}

}  // namespace

std::vector<pid_t> live_group_members(pid_t group) {
  std::vector<pid_t> members;
  if (group <= 0) return members;
  std::unique_ptr<DIR, DirCloser> proc(::opendir(kProcFolder));
  if (!proc) return members;
  // This descriptor belongs to the directory stream, which closes it; it must not be closed here
  // as well.
  const int proc_fd = ::dirfd(proc.get());
  while (const dirent* entry = ::readdir(proc.get())) {
    const auto pid = as_pid(entry->d_name);
    if (!pid) continue;
    const auto fields = read_stat(proc_fd, entry->d_name);
    // Z: ended, waiting for its parent; X: being torn down.
    if (fields && fields->group == group && fields->state != 'Z' && fields->state != 'X') members.push_back(*pid);
  }
  return members;
}

bool group_has_live_members(pid_t group) { return !live_group_members(group).empty(); }

}  // namespace qbh::platform
