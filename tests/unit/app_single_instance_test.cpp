/*
 * Exercises the rule that one running instance owns a socket and later starts hand it their
 * arguments and working folder. Everything goes through acquire: an ok result with a pointer means
 * this start leads and listens, an ok result with null means its message was handed over, and an
 * error means neither. The callback runs on the listener's thread, so the tests gather starts
 * under a mutex and wait with a limit. Threads, forked children and raw socket clients play the
 * competing, dead, slow and malformed starts.
 */
#include "app/single_instance.hpp"

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qbh::app {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using qbh::testing::LogCapture;
using qbh::testing::mode_of;
using qbh::testing::read_text;
using qbh::testing::ScopedUmask;
using qbh::testing::TempDir;
using qbh::testing::write_text;
using qbh::testing::XdgSandbox;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Generous: only a broken hand-over ever waits this long.
constexpr auto kWaitLimit = 20s;

// Gathers what the listener hands over, for the test thread to wait on.
class Received {
 public:
  // The function keeps a bare pointer to this object, which therefore has to outlive the instance
  // that calls it. The tests declare Received before the instance, so it is destroyed after it.
  SingleInstance::Callback callback() {
    return [this](SecondStart start) {
      const std::lock_guard lock(mutex_);
      starts_.push_back(std::move(start));
      changed_.notify_all();
    };
  }
  // Starts that arrived before the call count too. On a timeout the result is shorter than count,
  // and it can also be longer when too many were handed over, so callers check the size
  // themselves.
  std::vector<SecondStart> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWaitLimit, [&] { return starts_.size() >= count; });
    return starts_;
  }
  std::vector<SecondStart> now() {
    const std::lock_guard lock(mutex_);
    return starts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SecondStart> starts_;
};

// Given to a start that is expected to forward. Should it become the listener instead, the first
// start handed to it marks the test as failed.
SingleInstance::Callback must_not_be_called() {
  return [](const SecondStart&) { ADD_FAILURE() << "a forwarding start received a second start"; };
}

// A client that speaks raw bytes to the listener. Answers what it read until the listener closed.
std::optional<std::string> raw_exchange(const stdfs::path& path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // No value means that no connection was made, while an empty string means that the listener took
  // the connection but gave no answer.
  if (fd < 0) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // strncpy adds no NUL when the text fills its limit. Copying one byte less than the array into
  // zeroed memory keeps the path terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // MSG_NOSIGNAL makes sending to a closed connection an error instead of a signal that would end
  // the test program. The shutdown that follows closes only the sending side: the listener sees
  // the end of a cut-off message at once, and its answer can still be read.
  if (!bytes.empty()) static_cast<void>(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  std::array<char, 256> buffer{};
  while (true) {
    pollfd poll_fd{fd, POLLIN, 0};
    // The limit applies to each wait, not to the exchange as a whole. Running into it ends the
    // loop like a close does and keeps what was read so far.
    if (::poll(&poll_fd, 1, static_cast<int>(std::chrono::milliseconds(kWaitLimit).count())) <= 0) break;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    answer.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::string framed(const std::string& body) {
  // The length goes first as four bytes, highest byte first. A body of 300 bytes gets 0, 0, 1, 44,
  // since 300 is 1 * 256 + 44.
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string out = {static_cast<char>(size >> 24), static_cast<char>((size >> 16) & 0xff),
                     static_cast<char>((size >> 8) & 0xff), static_cast<char>(size & 0xff)};
  return out + body;
}

// Waits for a forked child with a bound; a child still running then is killed and reported.
int wait_child(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  int status = 0;
  // With WNOHANG waitpid answers 0 as long as the child runs, which lets the loop look at the
  // deadline every 10 ms instead of blocking.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  // A child ended by a signal has no exit code. It gives -1, which no real code can equal because
  // those run from 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Exit codes of forked children: they cannot use gtest's assertions.
constexpr int kForwarded = 0;
constexpr int kBecamePrimary = 10;
constexpr int kFailed = 20;

struct SingleInstanceTest : ::testing::Test {
  // Has to stay above socket, whose path is built from it.
  TempDir dir;
  // The parent folder does not exist yet: acquire makes it.
  stdfs::path socket = dir / "run" / "qbh.sock";
  const SecondStart first_start{{"quillbarrow-host"}, "/"};
};

TEST_F(SingleInstanceTest, SecondStartIsHandedToTheRunningOne) {
  Received received;
  auto primary = SingleInstance::acquire(socket, first_start, received.callback());
  ASSERT_TRUE(primary.ok()) << primary.error();
  ASSERT_NE(*primary, nullptr);

  // A quoted link, Arabic letters and an empty last argument must arrive unchanged, so splitting,
  // trimming or wrong escaping on the way would show.
  const SecondStart second{{"quillbarrow-host", "quillbarrow://open?server=1&x=\"y\"", "مرحبا", ""}, "/home/user/dir"};
  auto forwarded = SingleInstance::acquire(socket, second, must_not_be_called());
  ASSERT_TRUE(forwarded.ok()) << forwarded.error();
  EXPECT_EQ(*forwarded, nullptr);

  const auto starts = received.wait_for(1);
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_EQ(starts[0].args, second.args);
  EXPECT_EQ(starts[0].cwd, second.cwd);
}

TEST_F(SingleInstanceTest, ChildProcessStartIsForwarded) {
  Received received;
  auto primary = SingleInstance::acquire(socket, first_start, received.callback());
  ASSERT_TRUE(primary.ok()) << primary.error();
  ASSERT_NE(*primary, nullptr);

  // Only the calling thread is copied by fork, so the child has no listener running and must reach
  // the parent's through the socket.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit, which runs no destructors or exit handlers. It holds copies
    // of dir and primary, and cleaning those up here could remove files the parent still uses.
    auto result = SingleInstance::acquire(socket, {{"child", "--minimized"}, "/child/cwd"}, [](SecondStart) {});
    ::_exit(!result.ok() ? kFailed : (*result == nullptr ? kForwarded : kBecamePrimary));
  }
  EXPECT_EQ(wait_child(child), kForwarded);
  const auto starts = received.wait_for(1);
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_THAT(starts[0].args, ElementsAre("child", "--minimized"));
  EXPECT_EQ(starts[0].cwd, "/child/cwd");
}

TEST_F(SingleInstanceTest, SocketOfAKilledInstanceIsTakenOver) {
  // Tells the parent when to kill: the child writes its byte only after acquire has returned, 'p'
  // if it leads and 'x' if not.
  std::array<int, 2> ready{};
  ASSERT_EQ(::pipe(ready.data()), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto result = SingleInstance::acquire(socket, first_start, [](SecondStart) {});
    const char state = result.ok() && *result != nullptr ? 'p' : 'x';
    static_cast<void>(::write(ready[1], &state, 1));
    while (true) ::pause();  // killed by the parent, so nothing cleans up
  }
  ::close(ready[1]);
  char state = 0;
  // The parent has closed its own write end, so a child that dies before writing gives 0 here
  // instead of an endless wait.
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Checked only after the child is killed and reaped. A failed ASSERT leaves the test at once and
  // would otherwise leave the child paused for ever.
  ASSERT_EQ(state, 'p');

  struct stat info {};
  ASSERT_EQ(::lstat(socket.c_str(), &info), 0) << "the dead instance's socket file should still be there";
  ASSERT_TRUE(S_ISSOCK(info.st_mode));

  Received received;
  auto primary = SingleInstance::acquire(socket, first_start, received.callback());
  ASSERT_TRUE(primary.ok()) << primary.error();
  ASSERT_NE(*primary, nullptr);
  // Leading is not enough: a further start has to get through, which shows that a live socket has
  // replaced the dead one at the same path.
  auto forwarded = SingleInstance::acquire(socket, {{"again"}, "/"}, must_not_be_called());
  ASSERT_TRUE(forwarded.ok()) << forwarded.error();
  EXPECT_EQ(*forwarded, nullptr);
  EXPECT_EQ(received.wait_for(1).size(), 1U);
}

TEST_F(SingleInstanceTest, ConcurrentStartsInThreadsEndWithOnePrimary) {
  constexpr int kStarts = 8;
  Received received;
  // Holds every thread until the last of the eight has arrived, so that their calls to acquire
  // overlap as much as possible.
  std::latch go(kStarts);
  // Each thread fills only its own slot and the vector keeps its size, so no lock is needed. The
  // slots also keep the winner alive after its thread ends, and with it the listener the others
  // need.
  std::vector<std::optional<Result<std::unique_ptr<SingleInstance>>>> results(kStarts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStarts; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      results[i].emplace(SingleInstance::acquire(socket, {{"start", std::to_string(i)}, "/"}, received.callback()));
    });
  }
  for (auto& thread : threads) thread.join();

  int primaries = 0;
  for (const auto& result : results) {
    ASSERT_TRUE(result->ok()) << result->error();
    if (**result != nullptr) ++primaries;
  }
  EXPECT_EQ(primaries, 1);
  // Eight starts with one primary leave seven to be handed over. All threads pass the same
  // callback because any of them may win.
  EXPECT_EQ(received.wait_for(kStarts - 1).size(), static_cast<std::size_t>(kStarts - 1));
}

TEST_F(SingleInstanceTest, ConcurrentStartsInProcessesEndWithOnePrimary) {
  constexpr int kStarts = 5;
  // The pipe serves as a starting gate. Reading from it returns only when every copy of the write
  // end is closed, and each child inherits a copy. A child that kept its own would wait for ever,
  // hence the close before its read.
  std::array<int, 2> gate{};
  ASSERT_EQ(::pipe(gate.data()), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kStarts; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(gate[1]);
      char ignored = 0;
      static_cast<void>(::read(gate[0], &ignored, 1));  // all start together once the gate closes
      // Created after the fork, so each process has its own and only the primary's is filled.
      Received mine;
      auto result = SingleInstance::acquire(socket, {{"start", std::to_string(i)}, "/"}, mine.callback());
      if (!result.ok()) ::_exit(kFailed);
      if (*result == nullptr) ::_exit(kForwarded);
      // The primary stays until every other start has reached it.
      const bool all = mine.wait_for(kStarts - 1).size() == static_cast<std::size_t>(kStarts - 1);
      // _exit runs no destructors, so the instance is ended by hand. Otherwise the socket file
      // would stay behind and the parent's last check would fail.
      result->reset();
      ::_exit(all ? kBecamePrimary : kFailed);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<int> codes;
  for (const pid_t child : children) codes.push_back(wait_child(child));
  // The five codes must be one kBecamePrimary and four kForwarded. A child that failed or ran out
  // of time fits neither count.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kBecamePrimary), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kForwarded), kStarts - 1);
  EXPECT_FALSE(stdfs::exists(socket));
}

TEST_F(SingleInstanceTest, EndingRemovesTheSocketAndTheNextStartLeads) {
  Received first;
  {
    auto primary = SingleInstance::acquire(socket, first_start, first.callback());
    ASSERT_TRUE(primary.ok()) << primary.error();
    ASSERT_NE(*primary, nullptr);
    ASSERT_TRUE(stdfs::exists(socket));
  }
  EXPECT_FALSE(stdfs::exists(socket));

  Received second;
  auto next = SingleInstance::acquire(socket, first_start, second.callback());
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(*next, nullptr);
  // The first instance saw nothing: its own start is not passed to its callback, and the next
  // start led without contacting it.
  EXPECT_TRUE(first.now().empty());
}

TEST_F(SingleInstanceTest, EndingLeavesASuccessorsSocketAlone) {
  auto primary = SingleInstance::acquire(socket, first_start, [](SecondStart) {});
  ASSERT_TRUE(primary.ok()) << primary.error();
  // Someone replaced the socket (a start that judged ours stale): it is not ours to remove.
  stdfs::remove(socket);
  write_text(socket, "not ours");
  // The path now names a plain file, so ending the instance must look at what is there before
  // removing anything.
  primary->reset();
  EXPECT_EQ(read_text(socket), "not ours");
}

TEST_F(SingleInstanceTest, HandlerMayEndTheInstanceFromItsOwnThread) {
  std::mutex mutex;
  std::condition_variable done;
  std::unique_ptr<SingleInstance> primary;
  bool ended = false;
  auto acquired = SingleInstance::acquire(socket, first_start, [&](SecondStart) {
    const std::lock_guard lock(mutex);
    // This runs on the listener's own thread. A thread cannot join itself, so ending the instance
    // here must work without such a wait.
    primary.reset();
    ended = true;
    done.notify_all();
  });
  ASSERT_TRUE(acquired.ok()) << acquired.error();
  {
    // Both threads touch primary, so it is filled under the mutex. The start that triggers the
    // handler is sent only after this block, so the handler finds the instance in place.
    const std::lock_guard lock(mutex);
    primary = std::move(*acquired);
  }
  auto forwarded = SingleInstance::acquire(socket, {{"quit"}, "/"}, must_not_be_called());
  ASSERT_TRUE(forwarded.ok()) << forwarded.error();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, kWaitLimit, [&] { return ended; }));
  lock.unlock();
  // ended is set only after reset has returned, so the socket file must be gone by now.
  EXPECT_FALSE(stdfs::exists(socket));
  auto next = SingleInstance::acquire(socket, first_start, [](SecondStart) {});
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(*next, nullptr);
}

TEST_F(SingleInstanceTest, MalformedMessagesAreDroppedAndTheListenerGoesOn) {
  LogCapture log;
  Received received;
  auto primary = SingleInstance::acquire(socket, first_start, received.callback());
  ASSERT_TRUE(primary.ok()) << primary.error();

  struct Case {
    const char* name;
    std::string bytes;
  };
  // The explicit lengths keep NUL bytes at which a plain C string would end. The third case
  // announces 0x00200001 bytes, 2 MiB and one more, and the fourth announces 100 but sends 8. The
  // nested lists come to about 800 kB, less than a message accepted in a later test, so it is
  // their depth that counts: a parser calling itself per level could run out of stack.
  const Case cases[] = {
      {"nothing at all", ""},
      {"half a length", std::string("\0\0", 2)},
      {"over the size limit", std::string("\x00\x20\x00\x01", 4) + "{}"},
      {"shorter than announced", std::string("\0\0\0\x64", 4) + "{\"args\":"},
      {"not JSON", framed("hello")},
      {"not an object", framed("[\"a\"]")},
      {"args missing", framed(R"({"cwd": "/"})")},
      {"args not a list", framed(R"({"args": "a", "cwd": "/"})")},
      {"an argument not a string", framed(R"({"args": ["a", 1], "cwd": "/"})")},
      {"cwd not a string", framed(R"({"args": ["a"], "cwd": null})")},
      {"invalid UTF-8", framed("{\"args\": [\"\xff\"], \"cwd\": \"/\"}")},
      {"nested 400,000 levels", framed(R"({"args": )" + std::string(400'000, '[') + std::string(400'000, ']') + "}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = raw_exchange(socket, c.bytes);
    ASSERT_TRUE(answer.has_value()) << "the listener stopped taking connections";
    EXPECT_EQ(*answer, "") << "a malformed message must not be acknowledged";
  }
  // A well-formed message by hand: the wire format the forwarding start uses.
  EXPECT_EQ(raw_exchange(socket, framed(R"({"args": ["by hand"], "cwd": "/h"})")), "ok");

  auto forwarded = SingleInstance::acquire(socket, {{"real", "start"}, "/r"}, must_not_be_called());
  ASSERT_TRUE(forwarded.ok()) << forwarded.error();
  EXPECT_EQ(*forwarded, nullptr);
  // Exactly these two may arrive, so no malformed message reached the callback. Their order is
  // fixed because the second is sent only after the first was answered.
  const auto starts = received.wait_for(2);
  ASSERT_EQ(starts.size(), 2U);
  EXPECT_THAT(starts[0].args, ElementsAre("by hand"));
  EXPECT_THAT(starts[1].args, ElementsAre("real", "start"));
  EXPECT_THAT(log.text(), HasSubstr("[WARN][quillbarrow_host_lib]"));
  EXPECT_THAT(log.text(), HasSubstr("malformed"));
}

TEST_F(SingleInstanceTest, QuietSenderDoesNotLockOutTheNextStart) {
  Received received;
  auto primary = SingleInstance::acquire(socket, first_start, received.callback());
  ASSERT_TRUE(primary.ok()) << primary.error();

  // Connected and silent, holding the listener until it gives up on it.
  const int quiet = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(quiet, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::connect(quiet, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  // The silent connection is still open during this call, so success shows that a start behind it
  // is served. It is closed before the assertions so that a failure does not leak it.
  auto forwarded = SingleInstance::acquire(socket, {{"after", "quiet"}, "/"}, must_not_be_called());
  ::close(quiet);
  ASSERT_TRUE(forwarded.ok()) << forwarded.error();
  EXPECT_EQ(*forwarded, nullptr);
  EXPECT_EQ(received.wait_for(1).size(), 1U);
}

// 1 MiB holding 131,072 member names beside "args" and "cwd": read in time in proportion to its size
// (it once took the listener close to a minute), so it is answered and a real second start that
// arrives meanwhile is handed over, neither waiting out its limit.
TEST_F(SingleInstanceTest, AMessageOfManyNamesDoesNotHoldUpARealStart) {
  LogCapture log;
  Received received;
  auto primary = SingleInstance::acquire(socket, first_start, received.callback());
  ASSERT_TRUE(primary.ok()) << primary.error();

  // Names of one to three characters, each member 8 bytes at most ("cwd" among them left out).
  const std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string body = R"({"args": ["many names"], "cwd": "/")";
  for (std::size_t index = 0; index < 131'072; ++index) {
    std::string name;
    // Writes index in base 62, last digit first, so no name comes up twice: 0 gives "0", 61 gives
    // "Z", 62 gives "10" and the last, 131,071, gives "y63".
    for (std::size_t rest = index;; rest /= alphabet.size()) {
      name.insert(name.begin(), alphabet[rest % alphabet.size()]);
      if (rest < alphabet.size()) break;
    }
    // A generated "cwd" would repeat the real member with a number as its value. "args" cannot
    // come up, having four letters where the names have at most three.
    if (name != "cwd") body += ",\"" + name + "\":0";
  }
  body += "}";
  // 131,072 members of 8 bytes would fill 1 MiB exactly. The 62 names of one character and 3,782
  // of two are shorter and leave room for the opening members.
  ASSERT_LE(body.size(), 1024U * 1024U);

  std::optional<std::string> flood_answer;
  // raw_exchange blocks until it is answered, so it needs its own thread to overlap with the real
  // start. flood_answer is read only after the join.
  std::thread flood([&] { flood_answer = raw_exchange(socket, framed(body)); });
  auto forwarded = SingleInstance::acquire(socket, {{"real", "start"}, "/r"}, must_not_be_called());
  flood.join();
  ASSERT_TRUE(forwarded.ok()) << forwarded.error();
  EXPECT_EQ(*forwarded, nullptr) << "the real start was handed over";
  EXPECT_EQ(flood_answer, std::optional<std::string>("ok"));
  std::vector<std::vector<std::string>> handed;
  for (const auto& start : received.wait_for(2)) handed.push_back(start.args);
  // Either message may reach the listener first, so the two are sorted before they are compared.
  std::sort(handed.begin(), handed.end());
  EXPECT_EQ(handed, (std::vector<std::vector<std::string>>{{"many names"}, {"real", "start"}})) << log.text();
}

// A connected client that stays quiet, or sends a message a byte at a time.
class IdleClient {
 public:
  explicit IdleClient(const stdfs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // gtest's ASSERT macros cannot be used in a constructor, so a failed connection is kept for
    // the test to check through connected.
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~IdleClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes fd_, so a copy would close the same descriptor a second time.
  IdleClient(const IdleClient&) = delete;
  IdleClient& operator=(const IdleClient&) = delete;
  bool connected() const { return connected_; }
  void send_byte(char byte) { static_cast<void>(::send(fd_, &byte, 1, MSG_NOSIGNAL)); }

 private:
  int fd_;
  bool connected_ = false;
};

TEST_F(SingleInstanceTest, IdleAndSlowClientsNeverDelayARealStart) {
  Received received;
  auto primary = SingleInstance::acquire(socket, first_start, received.callback());
  ASSERT_TRUE(primary.ok()) << primary.error();

  // More than the listen queue holds, and more than the listener keeps waiting at once.
  for (const std::size_t idle_count : {std::size_t{17}, std::size_t{100}}) {
    SCOPED_TRACE(idle_count);
    std::vector<std::unique_ptr<IdleClient>> idle;
    for (std::size_t i = 0; i < idle_count; ++i) {
      idle.push_back(std::make_unique<IdleClient>(socket));
      ASSERT_TRUE(idle.back()->connected());
    }
    // One that trickles a message in, a byte now and then, for longer than a hand-over may wait.
    IdleClient slow(socket);
    ASSERT_TRUE(slow.connected());
    std::atomic<bool> trickling = true;
    std::thread trickle([&] {
      const std::string message = framed(R"({"args": ["slow"], "cwd": "/"})");
      // Stops one byte short, so the message is never complete and cannot count as a start. It has
      // 34 bytes with its length, so the 33 sent take about 1.65 s unless trickling is cleared
      // earlier.
      for (std::size_t i = 0; trickling && i + 1 < message.size(); ++i) {
        slow.send_byte(message[i]);
        std::this_thread::sleep_for(50ms);
      }
    });

    // received is shared by both rounds, so the second starts with one entry and must end with
    // two.
    const auto before = received.now().size();
    auto forwarded = SingleInstance::acquire(socket, {{"real", "start"}, "/"}, must_not_be_called());
    // The thread is stopped and joined before any assertion, because leaving the test with it
    // still joinable would end the whole program.
    trickling = false;
    trickle.join();
    ASSERT_TRUE(forwarded.ok()) << forwarded.error();
    EXPECT_EQ(*forwarded, nullptr);
    const auto starts = received.wait_for(before + 1);
    ASSERT_EQ(starts.size(), before + 1);
    EXPECT_THAT(starts.back().args, ElementsAre("real", "start"));
  }
}

TEST_F(SingleInstanceTest, FailingHandlerDoesNotStopTheListener) {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  auto primary = SingleInstance::acquire(socket, first_start, [&](SecondStart) {
    const std::lock_guard lock(mutex);
    ++calls;
    changed.notify_all();
    // Thrown after the call is counted and announced, so the failing call still shows in calls.
    // The sender is expected to get an ok result all the same.
    if (calls == 1) throw std::runtime_error("handler failure");
  });
  ASSERT_TRUE(primary.ok()) << primary.error();
  for (int i = 0; i < 2; ++i) {
    auto forwarded = SingleInstance::acquire(socket, {{"x"}, "/"}, must_not_be_called());
    ASSERT_TRUE(forwarded.ok()) << forwarded.error();
    EXPECT_EQ(*forwarded, nullptr);
  }
  std::unique_lock lock(mutex);
  // The count reaches 2 only if the listener outlived the exception from the first call.
  EXPECT_TRUE(changed.wait_for(lock, kWaitLimit, [&] { return calls == 2; }));
}

TEST_F(SingleInstanceTest, SocketAndFolderAreOwnerOnlyWhateverTheUmask) {
  // A umask only takes permission bits away. With 0777 nothing would be left of a requested 0600,
  // and 0000 takes nothing away, so the modes may not depend on it. Each round has its own base,
  // so the folder is made under that mask.
  for (const unsigned mask : {0000U, 0022U, 0077U, 0777U}) {
    SCOPED_TRACE(mask);
    TempDir base;
    const stdfs::path path = base / "made" / "qbh.sock";
    std::unique_ptr<SingleInstance> primary;
    {
      // The umask belongs to the whole process, so it is changed only around acquire. Moving the
      // instance out of the block keeps it running for the checks below.
      ScopedUmask umask(mask);
      auto acquired = SingleInstance::acquire(path, first_start, [](SecondStart) {});
      ASSERT_TRUE(acquired.ok()) << acquired.error();
      primary = std::move(*acquired);
    }
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(mode_of(path), 0600U);
    EXPECT_EQ(mode_of(path.parent_path()), 0700U);
    // The start-up lock beside it must stay openable for the next start (root ignores modes, so
    // check the bits).
    EXPECT_EQ(mode_of(path.string() + ".lock"), 0600U);
    // Still reachable by its owner.
    auto forwarded = SingleInstance::acquire(path, {{"x"}, "/"}, must_not_be_called());
    ASSERT_TRUE(forwarded.ok()) << forwarded.error();
    EXPECT_EQ(*forwarded, nullptr);
  }
}

TEST_F(SingleInstanceTest, UnusablePathsAreErrors) {
  // sun_path holds 107 bytes and the terminating NUL.
  const stdfs::path too_long = dir / std::string(120, 's');
  auto refused = SingleInstance::acquire(too_long, first_start, [](SecondStart) {});
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("longer"));

  // A file that is no socket is somebody's data, never "stale".
  const stdfs::path file = dir / "plain";
  write_text(file, "keep me");
  auto blocked = SingleInstance::acquire(file, first_start, [](SecondStart) {});
  ASSERT_FALSE(blocked.ok());
  EXPECT_THAT(blocked.error(), HasSubstr("not a socket"));
  // The error alone would not show whether the file was removed or emptied first, so its content
  // is checked too.
  EXPECT_EQ(read_text(file), "keep me");
}

TEST(SingleInstancePath, LivesInTheRuntimeFolder) {
  // Made before the path is asked for, because the expected path lies in its runtime folder.
  XdgSandbox sandbox;
  auto path = single_instance_socket_path();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, sandbox.runtime_dir() / "host.quillbarrow.desktop.sock");
}

}  // namespace
}  // namespace qbh::app
