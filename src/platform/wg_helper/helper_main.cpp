// quillbarrow-wg-helper: the only part of the application that holds CAP_NET_ADMIN (given to this
// file with setcap). The application starts one helper per open adapter and talks to it over its
// standard streams (platform/wg_helper/protocol.hpp). The helper removes the adapter when told to
// close, when its input ends (the application went away) and when it is asked to terminate, so
// neither the adapter nor wireguard-go outlives the application.
#include "platform/paths.hpp"
#include "platform/wg_helper/operations.hpp"
#include "platform/wg_helper/protocol.hpp"
#include "platform/wg_helper/system.hpp"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

using qbh::wg_helper::AdapterOperations;
using qbh::wg_helper::HelperReply;

constexpr std::size_t kReadChunk = 4096;
constexpr int kUsageExit = 2;

bool write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool answer(const HelperReply& reply) { return write_all(reply.to_json().dump() + "\n"); }

// Signals that end the helper arrive on a descriptor, so they end it between requests with the
// adapter removed.
int termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  return ::signalfd(-1, &set, SFD_CLOEXEC);
}

void serve(AdapterOperations& operations, int signal_fd) {
  std::string pending;
  char buffer[kReadChunk];
  while (!operations.closed()) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    const int ready = ::poll(watched, signal_fd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (watched[1].revents & POLLIN) != 0) return;
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos && !operations.closed(); end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!answer(operations.handle_line(line))) return;
    }
    if (pending.size() > qbh::wg_helper::kMaxLineBytes) {
      (void)answer(operations.handle_line(pending));
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s (started by QuillBarrow-Host; requests on standard input)\n",
                 qbh::wg_helper::kHelperProgram);
    return kUsageExit;
  }
  std::signal(SIGPIPE, SIG_IGN);
  qbh::wg_helper::reset_environment();
  qbh::wg_helper::pass_net_admin_to_children();
  const int signal_fd = termination_signals();

  auto self = qbh::platform::current_exe();
  const std::string self_path = self ? self->string() : argv[0];
  auto system = qbh::wg_helper::make_linux_system();
  AdapterOperations operations(*system, self_path);
  serve(operations, signal_fd);
  operations.finish();
  if (signal_fd >= 0) ::close(signal_fd);
  return 0;
}
