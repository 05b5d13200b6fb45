/*
 * Finds the helper program, starts it with piped input and output, and exchanges one JSON line for
 * one reply line at a time. A call writes the request and then waits in read_line, which keeps
 * surplus bytes for the next call. A failed exchange marks the session broken, and later calls are
 * refused at once. Closing, also done by the destructor, asks for a clean end first and resorts to
 * signals only when the helper outlasts its limit.
 */
#include "wireguard/helper_session.hpp"

#include "platform/paths.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace qbh::wireguard {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kInstalledFolder = "../libexec/quillbarrow-host";
constexpr std::size_t kReadChunk = 4096;
constexpr const char* kHelperEnded = "the WireGuard helper ended";
constexpr const char* kHelperSilent = "the WireGuard helper did not answer within {} ms";
constexpr const char* kHelperGarbage = "the WireGuard helper answered garbage: {}";

using Clock = std::chrono::steady_clock;

bool is_file(const stdfs::path& path) {
  std::error_code error;
  // The error_code overload makes a missing or unreadable path a plain false where the other
  // overload would throw.
  return stdfs::is_regular_file(path, error);
}

}  // namespace

std::optional<stdfs::path> locate_helper() {
  // A non-empty variable is decisive: if it names no regular file, the search ends without trying
  // the other places. An empty one counts as unset.
  if (const char* chosen = std::getenv(kHelperPathVariable); chosen != nullptr && *chosen != '\0') {
    if (is_file(chosen)) return stdfs::path(chosen);
    return std::nullopt;
  }
  auto exe = platform::current_exe();
  if (!exe) return std::nullopt;
  const stdfs::path folder = exe->parent_path();
  for (const stdfs::path& candidate :
       {folder / wg_helper::kHelperProgram, folder / kInstalledFolder / wg_helper::kHelperProgram}) {
    // For a program in /opt/app/bin, the second candidate normalises to a path under
    // /opt/app/libexec/quillbarrow-host.
    if (is_file(candidate)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

HelperSession::HelperSession(platform::Child child, HelperTimings timings)
    : child_(std::move(child)), timings_(timings) {}

Result<std::unique_ptr<HelperSession>> HelperSession::start(const stdfs::path& program, HelperTimings timings) {
  platform::SpawnOptions options{.argv = {program.string()}};
  options.stdin_mode = platform::Stdio::pipe;
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::inherit;
  // Out of the terminal's process group: a Ctrl-C meant for the application must not end the helper
  // before the application's own clean-up has closed the adapter.
  options.own_process_group = true;
  auto child = platform::Child::spawn(options);
  if (!child) return std::move(child).take_error();
  return std::unique_ptr<HelperSession>(new HelperSession(std::move(*child), timings));
}

HelperSession::~HelperSession() { close(); }

Result<wg_helper::HelperReply> HelperSession::call(const Json& request) {
  if (broken_ || closed_) return make_error(kHelperEnded);
  if (auto written = child_.write_stdin(request.dump() + "\n"); !written) {
    // Replies carry no match to their request here, so after a failed exchange a late line could
    // be taken for the next call's answer. The flag is never cleared.
    broken_ = true;
    return make_error(kHelperEnded);
  }
  auto line = read_line();
  if (!line) {
    broken_ = true;
    return std::move(line).take_error();
  }
  auto reply = wg_helper::HelperReply::parse(*line);
  if (!reply) {
    broken_ = true;
    return make_error(kHelperGarbage, reply.error());
  }
  return reply;
}

Result<std::string> HelperSession::read_line() {
  // One deadline covers the whole line, so output that trickles in does not extend the wait.
  const auto deadline = Clock::now() + timings_.reply_limit;
  char buffer[kReadChunk];
  while (true) {
    // The buffer is searched before polling, since one read can bring more than a line: "a\nb"
    // returns "a" and keeps "b".
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    // Checked only while no newline is buffered; it bounds the memory a helper that never ends its
    // line can use.
    if (pending_.size() > wg_helper::kMaxLineBytes) return make_error(kHelperGarbage, "the reply is too long");
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return make_error(kHelperSilent, timings_.reply_limit.count());
    pollfd entry{child_.stdout_fd(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(remaining.count(), INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return make_error(kHelperEnded);
    // A poll timeout loops back, where the remaining time is recomputed and the silence reported.
    if (ready == 0) continue;
    const ssize_t got = ::read(child_.stdout_fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero is end of file: the helper closed its output, so no full line can follow.
    if (got <= 0) return make_error(kHelperEnded);
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

void HelperSession::close() {
  if (closed_) return;
  // Set first, so the destructor does nothing after an explicit close.
  closed_ = true;
  if (!broken_) {
    if (child_.write_stdin(wg_helper::request(wg_helper::ops::kClose).dump() + "\n")) (void)read_line();
  }
  // End of input is the signal left for a broken session, which was sent no close request. With
  // the default limit, the helper then has 5 seconds before terminate and another 5 before kill.
  child_.close_stdin();
  if (!child_.wait_for(timings_.exit_limit)) {
    (void)child_.terminate();
    if (!child_.wait_for(timings_.exit_limit)) (void)child_.kill();
  }
  (void)child_.wait();
}

}  // namespace qbh::wireguard
