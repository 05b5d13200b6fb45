#include "platform/exit_signals.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

#include <atomic>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace qbh::platform {

namespace {

constexpr int kExitCodeBase = 128;
// The byte the owner writes to end the watcher thread; signal numbers are never 0.
constexpr unsigned char kStopByte = 0;

// What the handler may touch: written once before the handlers go in, read in signal context.
// A handler can reach nothing else.
std::atomic<int> g_signal_write_fd{-1};
std::atomic<pid_t> g_owner_pid{0};

void on_exit_signal(int signal) {
  const int saved_errno = errno;
  // A child between fork and exec still has this handler; its signals are not ours.
  if (::getpid() == g_owner_pid.load()) {
    const auto byte = static_cast<unsigned char>(signal);
    static_cast<void>(::write(g_signal_write_fd.load(), &byte, 1));
  }
  errno = saved_errno;
}

}  // namespace

int exit_code_after(int signal) { return kExitCodeBase + signal; }

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

struct ExitSignals::Impl {
  UniqueFd read_end;
  UniqueFd write_end;
  std::array<struct sigaction, kExitSignals.size()> previous{};
  std::array<bool, kExitSignals.size()> installed{};
  std::thread watcher;

  ~Impl() {
    for (std::size_t i = 0; i < kExitSignals.size(); ++i) {
      if (installed[i]) ::sigaction(kExitSignals[i], &previous[i], nullptr);
    }
    if (watcher.joinable()) {
      const unsigned char stop = kStopByte;
      while (::write(write_end.get(), &stop, 1) < 0 && errno == EINTR) {
      }
      if (watcher.get_id() == std::this_thread::get_id()) {
        watcher.detach();
      } else {
        watcher.join();
      }
    }
    g_signal_write_fd.store(-1);
    g_owner_pid.store(0);
  }
};

ExitSignals::ExitSignals(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ExitSignals::~ExitSignals() = default;

Result<std::unique_ptr<ExitSignals>> ExitSignals::install(Callback on_signal) {
  if (!on_signal) return make_error("exit signals need a handler");
  if (g_signal_write_fd.load() >= 0) return make_error("exit signals are already being handled");
  auto impl = std::make_unique<Impl>();
  int fds[2] = {-1, -1};
  // Non-blocking writes: a handler never waits, whatever piles up.
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error("Failed to create the signal pipe: {}", os_error_text(errno));
  impl->read_end.reset(fds[0]);
  impl->write_end.reset(fds[1]);
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  g_signal_write_fd.store(fds[1]);
  g_owner_pid.store(::getpid());

  try {
    impl->watcher = std::thread([read_fd = fds[0], callback = std::move(on_signal)] {
      while (true) {
        unsigned char byte = kStopByte;
        const ssize_t got = ::read(read_fd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == kStopByte) return;
        callback(static_cast<int>(byte));
      }
    });
  } catch (const std::system_error& error) {
    g_signal_write_fd.store(-1);
    return make_error("Failed to start the signal watcher: {}", error.what());
  }

  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kExitSignals.size(); ++i) {
    if (::sigaction(kExitSignals[i], nullptr, &impl->previous[i]) != 0) {
      return make_error("Failed to read how signal {} is handled: {}", kExitSignals[i], os_error_text(errno));
    }
    // Ignored on purpose by whoever started us (nohup, a shell's background job): it stays so.
    if (impl->previous[i].sa_handler == SIG_IGN) continue;
    if (::sigaction(kExitSignals[i], &action, nullptr) != 0) {
      return make_error("Failed to handle signal {}: {}", kExitSignals[i], os_error_text(errno));
    }
    impl->installed[i] = true;
  }
  return std::unique_ptr<ExitSignals>(new ExitSignals(std::move(impl)));
}

}  // namespace qbh::platform
