#include "app/single_instance.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/json_parse.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "platform/paths.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qbh::app {

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A later start writes its whole message right after connecting, so a sender that has not sent it
// all within this time is stuck or hostile and is dropped.
constexpr auto kMessageReadLimit = std::chrono::seconds(2);
// Longer than the read limit, so a listener that is briefly busy does not make a real second start
// give up.
constexpr auto kAckWaitLimit = std::chrono::seconds(5);
// Holders keep the start-up lock only for a connect, or a bind and a listen.
constexpr auto kLockWaitLimit = std::chrono::seconds(5);
constexpr auto kLockRetryPause = std::chrono::milliseconds(10);
// After an accept failure such as EMFILE: the pending connection stays queued, so retrying at
// once would spin.
constexpr auto kAcceptFailurePause = std::chrono::milliseconds(100);
constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
// Connections whose messages are still coming in; beyond this the longest waiting one is dropped.
constexpr std::size_t kMaxWaitingConnections = 64;
constexpr std::size_t kReadChunkBytes = 64 * 1024;
constexpr std::size_t kLengthPrefixBytes = 4;
constexpr int kListenBacklog = 16;
// Each round either forwards, becomes the primary, or saw the other side vanish half-way.
constexpr int kAcquireRounds = 5;
constexpr std::string_view kAck = "ok";
constexpr mode_t kSocketMode = 0600;
constexpr mode_t kLockFileMode = 0600;
constexpr const char* kLockSuffix = ".lock";
constexpr unsigned kBitsPerByte = 8;
constexpr unsigned kByteMask = 0xff;

constexpr std::string_view kTarget = log::targets::kLib;

enum class Io { done, eof, timeout, stopped, failed };

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until the deadline; a readable `stop_fd` (when given) wins.
Io wait_for(int fd, short events, Clock::time_point deadline, int stop_fd) {
  while (true) {
    const int timeout = remaining_ms(deadline);
    if (timeout == 0) return Io::timeout;
    std::array<pollfd, 2> fds{pollfd{fd, events, 0}, pollfd{stop_fd, POLLIN, 0}};
    const int ready = ::poll(fds.data(), stop_fd >= 0 ? 2 : 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Io::failed;
    }
    if (ready == 0) return Io::timeout;
    if (stop_fd >= 0 && fds[1].revents != 0) return Io::stopped;
    if (fds[0].revents != 0) return Io::done;
  }
}

Io read_exact(int fd, char* buffer, std::size_t size, Clock::time_point deadline, int stop_fd) {
  std::size_t got = 0;
  while (got < size) {
    if (const Io waited = wait_for(fd, POLLIN, deadline, stop_fd); waited != Io::done) return waited;
    const ssize_t n = ::recv(fd, buffer + got, size - got, MSG_DONTWAIT);
    if (n == 0) return Io::eof;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return errno == ECONNRESET ? Io::eof : Io::failed;
    }
    got += static_cast<std::size_t>(n);
  }
  return Io::done;
}

// MSG_NOSIGNAL: a peer that already left must not end this process with SIGPIPE.
Io write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (const Io waited = wait_for(fd, POLLOUT, deadline, -1); waited != Io::done) return waited;
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return (errno == EPIPE || errno == ECONNRESET) ? Io::eof : Io::failed;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Io::done;
}

// The wire format: a 4-byte big-endian length, then {"args": [...], "cwd": "..."}.
std::string encode_message(const SecondStart& start) {
  Json message = Json::object();
  message["args"] = start.args;
  message["cwd"] = start.cwd;
  // Arguments are bytes; one that is not UTF-8 is sent with replacement characters rather than
  // making the whole hand-over fail.
  const std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string framed(kLengthPrefixBytes, '\0');
  const auto size = static_cast<std::uint32_t>(body.size());
  for (std::size_t i = 0; i < kLengthPrefixBytes; ++i) {
    framed[i] = static_cast<char>((size >> (kBitsPerByte * (kLengthPrefixBytes - 1 - i))) & kByteMask);
  }
  return framed + body;
}

}  // namespace

Result<SecondStart> decode_second_start(std::string_view body) {
  auto parsed = json_parse::parse(body);
  if (!parsed) return make_error("it is not JSON: {}", parsed.error());
  const Json& message = *parsed;
  if (!message.is_object()) return make_error("it is not a JSON object");
  const auto args = message.find("args");
  const auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array()) return make_error("\"args\" is missing or not an array");
  if (cwd == message.end() || !cwd->is_string()) return make_error("\"cwd\" is missing or not a string");
  SecondStart start;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return make_error("\"args\" holds a value that is not a string");
    start.args.push_back(arg.get<std::string>());
  }
  start.cwd = cwd->get<std::string>();
  return start;
}

namespace {

Result<sockaddr_un> socket_address(const stdfs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty()) return make_error("The single-instance socket path is empty");
  // sun_path needs room for the terminating NUL; a silently cut path would name another file.
  if (text.size() >= sizeof(address.sun_path)) {
    return make_error("The single-instance socket path {} is longer than the {} bytes a Unix socket allows", text,
                      sizeof(address.sun_path) - 1);
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

// The start-up lock beside the socket. The check "nobody answers, so the socket is stale" and the
// replacement of the socket must be one step: without the lock, a second start could find a
// first start between its bind and its listen (connect refused) and unlink its fresh socket, and
// both would end up primary. flock is released by the kernel when a holder dies.
Result<UniqueFd> take_start_lock(const stdfs::path& socket_path) {
  const std::string lock_path = socket_path.native() + kLockSuffix;
  // flock needs no write access, and read-only keeps the lock usable whatever its mode.
  UniqueFd fd(::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode));
  if (!fd.valid()) return make_error("Failed to open the start-up lock {}: {}", lock_path, os_error_text(errno));
  // The create mode passed through the umask; a umask like 0777 would lock later starts out.
  static_cast<void>(::fchmod(fd.get(), kLockFileMode));
  const auto deadline = Clock::now() + kLockWaitLimit;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      return make_error("Failed to lock the start-up lock {}: {}", lock_path, os_error_text(errno));
    }
    if (Clock::now() >= deadline) {
      return make_error("Another start of the application holds the start-up lock {}", lock_path);
    }
    std::this_thread::sleep_for(kLockRetryPause);
  }
  return fd;
}

UniqueFd new_socket() { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// The running instance's connection, or none when no one listens (no socket file, or a file left
// behind by an instance that died).
Result<std::optional<UniqueFd>> connect_to_running(const sockaddr_un& address) {
  UniqueFd fd = new_socket();
  if (!fd.valid()) return make_error("Failed to create a socket: {}", os_error_text(errno));
  // A connect to a listener with a full queue blocks; the send time limit bounds it.
  const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(kAckWaitLimit);
  timeval timeout{static_cast<time_t>(limit.count() / 1'000'000), static_cast<suseconds_t>(limit.count() % 1'000'000)};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno == EINTR) continue;
    if (errno == ECONNREFUSED || errno == ENOENT) return std::optional<UniqueFd>();
    return make_error("Failed to connect to the running instance at {}: {}", address.sun_path, os_error_text(errno));
  }
  return std::optional<UniqueFd>(std::move(fd));
}

enum class Forwarded { acknowledged, instance_gone };

Result<Forwarded> forward(const UniqueFd& connection, const SecondStart& mine) {
  const auto deadline = Clock::now() + kAckWaitLimit;
  const std::string message = encode_message(mine);
  if (message.size() - kLengthPrefixBytes > kMaxMessageBytes) {
    return make_error("The command line is too long to hand to the running instance");
  }
  switch (write_all(connection.get(), message, deadline)) {
    case Io::done:
      break;
    case Io::eof:
      return Forwarded::instance_gone;
    case Io::timeout:
      return make_error("The running instance did not take the command line within {} s", kAckWaitLimit.count());
    case Io::stopped:
    case Io::failed:
      return make_error("Failed to hand the command line to the running instance: {}", os_error_text(errno));
  }
  std::array<char, kAck.size()> ack{};
  switch (read_exact(connection.get(), ack.data(), ack.size(), deadline, -1)) {
    case Io::done:
      break;
    case Io::eof:
      // It closed without answering: it was shutting down. The next round may find the socket free.
      return Forwarded::instance_gone;
    case Io::timeout:
      return make_error("The running instance did not answer within {} s", kAckWaitLimit.count());
    case Io::stopped:
    case Io::failed:
      return make_error("Failed to read the running instance's answer: {}", os_error_text(errno));
  }
  if (std::string_view(ack.data(), ack.size()) != kAck) {
    return make_error("The running instance answered something unexpected");
  }
  return Forwarded::acknowledged;
}

// Removes a socket file no one listens on. Anything else at that path is not ours to delete.
Result<void> remove_stale_socket(const stdfs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return success();
    return make_error("Failed to inspect {}: {}", path.string(), os_error_text(errno));
  }
  if (!S_ISSOCK(info.st_mode)) {
    return make_error("{} exists and is not a socket; refusing to replace it", path.string());
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return make_error("Failed to remove the stale socket {}: {}", path.string(), os_error_text(errno));
  }
  return success();
}

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
};

std::optional<Identity> identity_of(const stdfs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  return Identity{info.st_dev, info.st_ino};
}

struct Listener {
  UniqueFd fd;
  Identity identity;
};

// The listening socket, or none when the address is taken after all (someone that does not use
// the start-up lock got there first).
Result<std::optional<Listener>> bind_and_listen(const sockaddr_un& address, const stdfs::path& path) {
  UniqueFd fd = new_socket();
  if (!fd.valid()) return make_error("Failed to create a socket: {}", os_error_text(errno));
  // bind creates the file with the socket inode's mode less the umask: narrowing the inode first
  // means the file is never wider than 0600, even for an instant, whatever the umask.
  static_cast<void>(::fchmod(fd.get(), kSocketMode));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno == EADDRINUSE) return std::optional<Listener>();
    return make_error("Failed to bind the single-instance socket {}: {}", path.string(), os_error_text(errno));
  }
  // A umask such as 0177 or 0777 may have taken bits the owner needs; set the mode exactly.
  if (::chmod(path.c_str(), kSocketMode) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return make_error("Failed to set the mode of {}: {}", path.string(), os_error_text(error));
  }
  const auto identity = identity_of(path);
  if (!identity || ::listen(fd.get(), kListenBacklog) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return make_error("Failed to listen on {}: {}", path.string(), os_error_text(error));
  }
  return std::optional<Listener>(Listener{std::move(fd), *identity});
}

}  // namespace

namespace {

// One later start's connection while its message comes in. Each has its own deadline, so a
// sender that stalls or never writes holds up no one else.
struct Incoming {
  UniqueFd fd;
  Clock::time_point deadline;
  std::string bytes;  // the length prefix, then the body
};

enum class Progress { waiting, complete, dropped };

// What the listener thread uses. Shared between the thread and the owner, so a handler that drops
// the SingleInstance from inside the listener thread leaves nothing dangling.
struct ListenerState {
  stdfs::path path;
  Identity identity;
  UniqueFd listen_fd;
  UniqueFd stop_read;
  UniqueFd stop_write;
  SingleInstance::Callback on_second_start;
  std::vector<Incoming> incoming;

  void run() {
    while (true) {
      std::vector<pollfd> fds;
      fds.reserve(incoming.size() + 2);
      fds.push_back(pollfd{stop_read.get(), POLLIN, 0});
      fds.push_back(pollfd{listen_fd.get(), POLLIN, 0});
      for (const auto& connection : incoming) fds.push_back(pollfd{connection.fd.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), next_timeout_ms()) < 0) {
        if (errno == EINTR) continue;
        log::warn(kTarget, "The single-instance listener stops: {}", os_error_text(errno));
        return;
      }
      if (fds[0].revents != 0) return;
      // Served before the new connections are taken in, so the indexes still match.
      std::vector<std::size_t> finished;
      for (std::size_t i = 0; i < incoming.size(); ++i) {
        const bool ready = fds[i + 2].revents != 0;
        const Progress progress = ready ? read_more(incoming[i]) : Progress::waiting;
        if (progress == Progress::waiting && Clock::now() >= incoming[i].deadline) {
          log::warn(kTarget, "Dropping a second start's message: {}", describe(Io::timeout));
          finished.push_back(i);
        } else if (progress != Progress::waiting) {
          finished.push_back(i);
          if (progress == Progress::complete && !hand_over(std::move(incoming[i]))) return;
        }
      }
      for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        incoming.erase(incoming.begin() + static_cast<std::ptrdiff_t>(*it));
      }
      if (fds[1].revents != 0) accept_one();
    }
  }

  int next_timeout_ms() const {
    if (incoming.empty()) return -1;
    auto earliest = incoming.front().deadline;
    for (const auto& connection : incoming) earliest = std::min(earliest, connection.deadline);
    return remaining_ms(earliest);
  }

  void accept_one() {
    UniqueFd client(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.valid()) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return;
      log::warn(kTarget, "Failed to accept a second start: {}", os_error_text(errno));
      std::this_thread::sleep_for(kAcceptFailurePause);
      return;
    }
    // The socket is 0600 in a private folder; the credential check also keeps out root and any
    // other account should the folder's mode ever be wrong.
    ucred peer{};
    socklen_t peer_size = sizeof(peer);
    if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != ::getuid()) {
      log::warn(kTarget, "Ignoring a single-instance connection from another user");
      return;
    }
    if (incoming.size() >= kMaxWaitingConnections) {
      // The one that has waited longest makes room: a genuine start writes at once.
      const auto oldest = std::min_element(incoming.begin(), incoming.end(), [](const Incoming& a, const Incoming& b) {
        return a.deadline < b.deadline;
      });
      log::warn(kTarget, "Dropping a second start's message: {} connections are waiting", incoming.size());
      incoming.erase(oldest);
    }
    incoming.push_back(Incoming{std::move(client), Clock::now() + kMessageReadLimit, {}});
  }

  // Reads what has arrived; complete once the whole message is in.
  static Progress read_more(Incoming& connection) {
    std::array<char, kReadChunkBytes> buffer{};
    while (true) {
      std::size_t wanted = kLengthPrefixBytes;
      if (connection.bytes.size() >= kLengthPrefixBytes) {
        const std::uint32_t size = message_size(connection.bytes);
        if (size > kMaxMessageBytes) {
          log::warn(kTarget, "Dropping a second start's message: {} bytes is over the limit of {}", size,
                    kMaxMessageBytes);
          return Progress::dropped;
        }
        wanted += size;
        if (connection.bytes.size() == wanted) return Progress::complete;
      }
      const std::size_t missing = std::min(buffer.size(), wanted - connection.bytes.size());
      const ssize_t n = ::recv(connection.fd.get(), buffer.data(), missing, MSG_DONTWAIT);
      if (n == 0) {
        log::warn(kTarget, "Dropping a second start's message: {}", describe(Io::eof));
        return Progress::dropped;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::waiting;
        log::warn(kTarget, "Dropping a second start's message: {}",
                  describe(errno == ECONNRESET ? Io::eof : Io::failed));
        return Progress::dropped;
      }
      connection.bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }

  static std::uint32_t message_size(std::string_view bytes) {
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < kLengthPrefixBytes; ++i) {
      size = (size << kBitsPerByte) | static_cast<unsigned char>(bytes[i]);
    }
    return size;
  }

  // Acknowledges and hands the start to the handler. False when the handler ended the instance.
  bool hand_over(Incoming connection) {
    auto start = decode_second_start(std::string_view(connection.bytes).substr(kLengthPrefixBytes));
    if (!start) {
      log::warn(kTarget, "Dropping a malformed second start's message: {}", start.error());
      return true;
    }
    // Acknowledged before the callback runs, so a slow handler does not make the other start wait.
    if (write_all(connection.fd.get(), kAck, Clock::now() + kMessageReadLimit) != Io::done) {
      log::warn(kTarget, "A second start left before its message was acknowledged");
    }
    connection.fd.reset();
    try {
      on_second_start(std::move(*start));
    } catch (const std::exception& error) {
      log::warn(kTarget, "The second-start handler failed: {}", error.what());
    } catch (...) {
      log::warn(kTarget, "The second-start handler failed");
    }
    return !stop_requested();
  }

  bool stop_requested() const {
    pollfd stop{stop_read.get(), POLLIN, 0};
    return ::poll(&stop, 1, 0) > 0;
  }

  static const char* describe(Io io) {
    switch (io) {
      case Io::eof:
        return "the sender closed the connection early";
      case Io::timeout:
        return "the sender went quiet";
      case Io::failed:
        return "the connection failed";
      case Io::done:
      case Io::stopped:
        break;
    }
    return "the connection ended";
  }
};

}  // namespace

struct SingleInstance::Impl {
  std::shared_ptr<ListenerState> state = std::make_shared<ListenerState>();
  std::thread thread;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  ~Impl() {
    if (thread.joinable()) {
      const char wake = 1;
      while (::write(state->stop_write.get(), &wake, 1) < 0 && errno == EINTR) {
      }
      // Dropped from inside the handler: the listener returns once the handler does, holding its
      // own reference to the state.
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
    if (!state->listen_fd.valid()) return;
    // Under the start-up lock, so a start that already replaced our socket with its own never sees
    // it deleted. Without the lock (a stuck start holds it) the socket stays: a stale socket is
    // recovered by the next start, a deleted live one would not be.
    if (auto lock = take_start_lock(state->path); lock) {
      if (const auto current = identity_of(state->path);
          current && current->device == state->identity.device && current->inode == state->identity.inode) {
        ::unlink(state->path.c_str());
      }
    } else {
      log::warn(kTarget, "Leaving the single-instance socket in place: {}", lock.error());
    }
  }
};

Result<std::filesystem::path> single_instance_socket_path() {
  auto dir = platform::runtime_dir();
  if (!dir) return dir;
  return *dir / kSingleInstanceSocketName;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& socket_path,
                                                               const SecondStart& mine, Callback on_second_start) {
  auto address = socket_address(socket_path);
  if (!address) return std::move(address).take_error();
  if (!on_second_start) return make_error("The single-instance listener needs a second-start handler");
  if (socket_path.has_parent_path()) {
    if (auto made = fs::create_dirs(socket_path.parent_path(), stdfs::perms(0700)); !made) {
      return std::move(made).take_error();
    }
  }
  // Everything that can fail is made before the socket exists, so no failure leaves a bound socket
  // behind while the start-up lock is still held.
  auto impl = std::make_unique<Impl>();
  std::array<int, 2> pipe_fds{};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
    return make_error("Failed to create the listener's wake-up pipe: {}", os_error_text(errno));
  }
  ListenerState& state = *impl->state;
  state.stop_read.reset(pipe_fds[0]);
  state.stop_write.reset(pipe_fds[1]);
  state.path = socket_path;
  state.on_second_start = std::move(on_second_start);

  for (int round = 0; round < kAcquireRounds; ++round) {
    auto lock = take_start_lock(socket_path);
    if (!lock) return std::move(lock).take_error();
    auto running = connect_to_running(*address);
    if (!running) return std::move(running).take_error();
    if (running->has_value()) {
      lock->reset();  // the hand-over needs no lock, and the running instance may be busy for a moment
      auto forwarded = forward(**running, mine);
      if (!forwarded) return std::move(forwarded).take_error();
      if (*forwarded == Forwarded::acknowledged) return std::unique_ptr<SingleInstance>();
      continue;
    }
    if (auto removed = remove_stale_socket(socket_path); !removed) return std::move(removed).take_error();
    auto listener = bind_and_listen(*address, socket_path);
    if (!listener) return std::move(listener).take_error();
    if (!listener->has_value()) continue;

    state.identity = (*listener)->identity;
    state.listen_fd = std::move((*listener)->fd);
    // Released only once the socket listens: from here a later start's connect is answered. Also
    // before the listener can fail to start, since the clean-up in ~Impl takes the lock itself.
    lock->reset();
    try {
      impl->thread = std::thread([shared = impl->state] { shared->run(); });
    } catch (const std::system_error& error) {
      return make_error("Failed to start the single-instance listener: {}", error.what());
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
  }
  return make_error("Could not become or reach the running instance at {} after {} attempts", socket_path.string(),
                    kAcquireRounds);
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() = default;

}  // namespace qbh::app
