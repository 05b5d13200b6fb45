// The file commands on pipes, devices and huge files answer at once, refusing with a clear text what
// they can't do without waiting, and the runner goes on answering: no call waits for a peer that
// never comes or reads without end.
#include "commands/system/system_commands.hpp"
#include "core/fs.hpp"
#include "core/unique_fd.hpp"
#include "support/invoke_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Each answer comes at once; a call that waits for a peer would never answer.
constexpr auto kAnswerBound = 1s;
constexpr std::uint64_t kSparseSize = 3ULL << 30;
// More than a pipe or a terminal holds.
const std::string kLargeContent(1 << 20, 'x');

Json refused(const std::string& text) { return Json{{"err", text}}; }

// A file of `size` bytes that takes no room on the disk.
void make_sparse(const stdfs::path& path, std::uint64_t size) {
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd.valid()) << std::strerror(errno);
  ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0) << std::strerror(errno);
}

// A terminal whose other side never reads: writes to it fill up and then would wait.
struct UnreadTerminal {
  UniqueFd master;
  std::string device;
};

UnreadTerminal open_unread_terminal() {
  UnreadTerminal terminal;
  terminal.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal.master.valid() || ::grantpt(terminal.master.get()) != 0 || ::unlockpt(terminal.master.get()) != 0) {
    return terminal;
  }
  if (const char* name = ::ptsname(terminal.master.get()); name != nullptr) terminal.device = name;
  return terminal;
}

TEST(FileCommandsThroughInvoke, PipesDevicesSocketsAndHugeFilesAnswerAtOnce) {
  testing::XdgSandbox xdg;
  testing::TempDir dir;
  const stdfs::path lonely_pipe = dir / "no-peer";
  ASSERT_EQ(::mkfifo(lonely_pipe.c_str(), 0600), 0);
  // A pipe whose reader never reads.
  const stdfs::path full_pipe = dir / "unread";
  ASSERT_EQ(::mkfifo(full_pipe.c_str(), 0600), 0);
  const UniqueFd idle_reader(::open(full_pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(idle_reader.valid());
  const stdfs::path socket_path = dir / "socket";
  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const stdfs::path sparse = dir / "sparse.bin";
  make_sparse(sparse, kSparseSize);
  const std::size_t cap = system_commands::FileLimits{}.max_read_bytes;
  const stdfs::path just_over = dir / "just-over.txt";
  make_sparse(just_over, cap + 1);
  const UnreadTerminal terminal = open_unread_terminal();
  ASSERT_FALSE(terminal.device.empty()) << "no pseudo-terminal: " << std::strerror(errno);

  const auto not_regular = [](const std::string& path) { return refused(fmt::format(fs::kNotARegularFile, path)); };
  const auto too_large = [cap](const std::string& path) { return refused(fmt::format(fs::kFileTooLarge, path, cap)); };
  const auto would_wait = [](const std::string& path) { return refused(fmt::format(fs::kWriteWouldWait, path)); };

  testing::InvokeProcess runner({QBH_INVOKE_PATH, "-"}, {});
  struct Case {
    const char* what;
    std::string command;
    Json args;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"a pipe without a writer", "read_file", {{"path", lonely_pipe}}, not_regular(lonely_pipe)},
      {"an endless device", "read_file", {{"path", "/dev/zero"}}, not_regular("/dev/zero")},
      {"an endless random device", "read_file", {{"path", "/dev/urandom"}}, not_regular("/dev/urandom")},
      {"an empty device", "read_file", {{"path", "/dev/null"}}, not_regular("/dev/null")},
      {"a terminal", "read_file", {{"path", terminal.device}}, not_regular(terminal.device)},
      {"a socket", "read_file", {{"path", socket_path}}, not_regular(socket_path)},
      {"a 3 GiB sparse file", "read_file", {{"path", sparse}}, too_large(sparse)},
      {"one byte over the limit", "read_file", {{"path", just_over}}, too_large(just_over)},
      {"a pipe without a reader", "write_file", {{"path", lonely_pipe}, {"content", "x"}}, would_wait(lonely_pipe)},
      {"a pipe that is never read", "write_file", {{"path", full_pipe}, {"content", kLargeContent}},
       would_wait(full_pipe)},
      {"a terminal that is never read", "write_file", {{"path", terminal.device}, {"content", kLargeContent}},
       would_wait(terminal.device)},
      {"a device that is full", "write_file", {{"path", "/dev/full"}, {"content", "x"}},
       refused("No space left on device (os error 28)")},
      {"a device that takes everything", "write_file", {{"path", "/dev/zero"}, {"content", kLargeContent}},
       Json{{"ok", nullptr}}},
      {"a 3 GiB sparse file is replaced", "write_file", {{"path", sparse}, {"content", "small now"}},
       Json{{"ok", nullptr}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(runner.call(test.command, test.args, kAnswerBound), test.expected);
  }
  EXPECT_EQ(testing::read_text(sparse), "small now");

  // The server's own file too: a server.cfg that is a pipe is refused, not waited on.
  const stdfs::path pipe_server = dir / "pipe-server";
  stdfs::create_directories(pipe_server);
  ASSERT_EQ(::mkfifo((pipe_server / "server.cfg").c_str(), 0600), 0);
  const std::vector<std::pair<std::string, Json>> cfg_calls = {
      {"sync_server_cfg", {{"serverPath", pipe_server}, {"maxPlayers", 48}}},
      {"sync_framework_cfg", {{"serverPath", pipe_server}, {"apiKey", "key"}, {"rconPassword", "rcon"}}},
  };
  for (const auto& [command, args] : cfg_calls) {
    SCOPED_TRACE(command);
    const Json answer = runner.call(command, args, kAnswerBound);
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    EXPECT_NE(answer["err"].get<std::string>().find("is not a regular file"), std::string::npos) << answer.dump();
  }
  EXPECT_TRUE(stdfs::is_fifo(pipe_server / "server.cfg"));
  EXPECT_TRUE(stdfs::is_fifo(lonely_pipe));
  // Still answering.
  EXPECT_EQ(runner.call("path_exists", {{"path", dir.path()}}, kAnswerBound), Json({{"ok", true}}));
  const auto ended = runner.finish();
  EXPECT_TRUE(ended.success()) << ended.describe() << "\n" << runner.stderr_text();
}

}  // namespace
}  // namespace qbh
