/*
 * Drives a child program that prints JSON lines on its stdout and takes text commands on its
 * stdin. start() spawns it and waits for its ready line, and click() writes a command and waits
 * for the reply; both read through next(), which keeps unconsumed output in pending_. Lines that
 * next() skips are dropped, so a caller must ask for members in the order the child prints them.
 */
#include "fakes/fake_tray_host.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace qbh::testing {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kStopGrace{5'000};
constexpr std::size_t kReadChunk = 4096;
constexpr std::chrono::milliseconds kClickBound{10'000};

}  // namespace

Result<std::unique_ptr<FakeTrayHost>> FakeTrayHost::start(const std::filesystem::path& program,
                                                         std::chrono::milliseconds bound) {
  auto child = platform::Child::spawn({.argv = {program.string()},
                                       .stdin_mode = platform::Stdio::pipe,
                                       .stdout_mode = platform::Stdio::pipe,
                                       .stderr_mode = platform::Stdio::inherit});
  if (!child) return std::move(child).take_error();
  std::unique_ptr<FakeTrayHost> host(new FakeTrayHost());
  // The host owns the child before the wait below, so a failed start ends the child through the
  // destructor.
  host->child_.emplace(std::move(*child));
  if (!host->next("ready", bound)) return make_error("the fake tray host did not take the watcher's name");
  return host;
}

FakeTrayHost::~FakeTrayHost() {
  if (!child_) return;
  // Its input ending ends it; a signal if it does not.
  child_->close_stdin();
  if (!child_->wait_for(kStopGrace)) {
    (void)child_->kill();
    (void)child_->wait();
  }
}

std::optional<nlohmann::json> FakeTrayHost::next(const std::string& member, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (true) {
    // Only complete lines are taken; a partial one stays in pending_ until the rest arrives. Text
    // that is not JSON parses to a discarded value instead of throwing, and is skipped.
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      const auto line = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      if (line.is_object() && line.contains(member)) return line[member];
    }
    // Counted from one fixed deadline, so a stream of other lines cannot stretch the wait. Lines
    // already buffered are looked at first, even with a zero bound.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd entry{child_->stdout_fd(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[kReadChunk];
    const ssize_t got = ::read(child_->stdout_fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of output or a read error returns at once, without waiting for the bound.
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

Result<void> FakeTrayHost::click(int id) {
  const std::string command = "click " + std::to_string(id) + "\n";
  if (::write(child_->stdin_fd(), command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
    return make_error("the fake tray host does not take commands");
  }
  // The item has the event once its answer came back.
  const auto clicked = next("clicked", kClickBound);
  if (!clicked || *clicked != id) return make_error("the tray item did not take the click on entry {}", id);
  return success();
}

}  // namespace qbh::testing
