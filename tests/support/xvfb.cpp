#include "support/xvfb.hpp"

#include "core/encoding.hpp"
#include "core/os_error.hpp"
#include "core/random.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace qbh::testing {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kStopGrace{5'000};
// Both programs write their announcement to the descriptor we name: their standard output, a pipe.
constexpr const char* kAnnounceFd = "1";
constexpr std::size_t kReadChunk = 256;
// An announcement is one short line; anything longer is not what we asked for.
constexpr std::size_t kMaxAnnouncement = 4096;
constexpr std::size_t kCookieBytes = 16;
constexpr const char* kCookieProtocol = "MIT-MAGIC-COOKIE-1";
// The server reads every cookie in its file whatever display the entry names; clients look theirs
// up by display, which is only known once the server runs.
constexpr const char* kServerEntry = ":0";
constexpr std::chrono::milliseconds kXauthBound{10'000};

// One line from `fd` (without the newline), waiting at most until `deadline`.
Result<std::string> read_line(int fd, Clock::time_point deadline) {
  std::string line;
  while (true) {
    const auto newline = line.find('\n');
    if (newline != std::string::npos) return line.substr(0, newline);
    if (line.size() > kMaxAnnouncement) return make_error("the announcement is longer than {} bytes", kMaxAnnouncement);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return make_error("no announcement in time");
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return make_error("poll failed: {}", os_error_text(errno));
    }
    if (ready == 0) continue;
    char buffer[kReadChunk];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return make_error("read failed: {}", os_error_text(errno));
    }
    if (got == 0) return make_error("the program closed its output without an announcement");
    line.append(buffer, static_cast<std::size_t>(got));
  }
}

// Reads the child's announcement; a failure names the program and how it ended, if it did.
Result<std::string> read_announcement(platform::Child& child, std::string_view what, Clock::time_point deadline) {
  auto line = read_line(child.stdout_fd(), deadline);
  if (line) return line;
  std::string ended;
  if (auto status = child.wait_for(std::chrono::milliseconds(0))) ended = fmt::format(" ({})", status->describe());
  return make_error("{} did not start: {}{}", what, line.error(), ended);
}

// The cookie goes through xauth's standard input, not its command line, where any user could read it.
Result<void> add_cookie(const fs::path& xauth, const fs::path& file, const std::string& display,
                        const std::string& cookie) {
  auto run = platform::run_captured({.argv = {xauth.string(), "-q", "-f", file.string(), "source", "-"}},
                                    fmt::format("add {} {} {}\n", display, kCookieProtocol, cookie), kXauthBound);
  if (!run) return make_error("xauth failed: {}", run.error());
  if (!run->status.success()) return make_error("xauth failed ({}): {}", run->status.describe(), run->stderr_text);
  return success();
}

}  // namespace

std::optional<fs::path> find_program(std::string_view name) {
  const auto runnable = [](const fs::path& candidate) {
    std::error_code error;
    return fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string_view::npos) {
    if (runnable(fs::path(name))) return fs::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) {
      fs::path candidate = fs::path(folder) / name;
      if (runnable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

void stop_child(platform::Child& child, std::chrono::milliseconds grace) {
  if (child.has_exited()) return;
  if (child.terminate() && child.wait_for(grace)) return;
  (void)child.kill();
  (void)child.wait();
}

std::optional<fs::path> Xvfb::program() { return find_program("Xvfb"); }

Result<std::unique_ptr<Xvfb>> Xvfb::start(const XvfbOptions& options) {
  const auto xvfb = program();
  if (!xvfb) return make_error("Xvfb is not installed");
  const auto deadline = Clock::now() + options.start_bound;

  std::unique_ptr<Xvfb> session(new Xvfb());
  std::vector<std::string> argv = {xvfb->string(), "-screen", "0", options.screen, "-nolisten", "tcp"};
  // With a cookie only our clients may connect; without xauth the server takes any local client.
  const auto xauth = find_program("xauth");
  std::string cookie;
  if (xauth) {
    session->auth_dir_ = std::make_unique<TempDir>();
    session->auth_file_ = session->auth_dir_->path() / "Xauthority";
    cookie = encoding::hex_encode(random::secure_bytes(kCookieBytes));
    auto added = add_cookie(*xauth, session->auth_file_, kServerEntry, cookie);
    if (!added) return std::move(added).take_error();
    argv.insert(argv.end(), {"-auth", session->auth_file_.string()});
  }
  argv.insert(argv.end(), {"-displayfd", kAnnounceFd});
  // Xvfb's chatter on stderr goes to the null device: a pipe nobody reads could fill and stall it.
  auto server = platform::Child::spawn({.argv = argv, .stdout_mode = platform::Stdio::pipe});
  if (!server) return make_error("cannot start Xvfb: {}", server.error());
  session->server_.emplace(std::move(*server));

  // Xvfb writes the display number once it accepts connections.
  auto number = read_announcement(*session->server_, "Xvfb", deadline);
  if (!number) return std::move(number).take_error();
  if (number->empty() || number->find_first_not_of("0123456789") != std::string::npos) {
    return make_error("Xvfb announced an unexpected display \"{}\"", *number);
  }
  session->display_ = ":" + *number;
  if (xauth) {
    auto added = add_cookie(*xauth, session->auth_file_, session->display_, cookie);
    if (!added) return std::move(added).take_error();
  }

  if (options.session_bus) {
    const auto dbus = find_program("dbus-daemon");
    if (!dbus) return make_error("dbus-daemon is not installed");
    // --nofork keeps the bus our own child, so it is stopped and reaped with this object.
    auto bus = platform::Child::spawn({
        .argv = {dbus->string(), "--session", "--nofork", fmt::format("--print-address={}", kAnnounceFd)},
        .stdout_mode = platform::Stdio::pipe,
    });
    if (!bus) return make_error("cannot start dbus-daemon: {}", bus.error());
    session->bus_.emplace(std::move(*bus));
    auto address = read_announcement(*session->bus_, "dbus-daemon", deadline);
    if (!address) return std::move(address).take_error();
    if (address->empty()) return make_error("dbus-daemon announced an empty address");
    session->bus_address_ = std::move(*address);
  }

  session->set_env("DISPLAY", session->display_);
  if (xauth) session->set_env("XAUTHORITY", session->auth_file_.string());
  // GTK prefers Wayland when it sees one; the tests want this X server.
  session->set_env("WAYLAND_DISPLAY", std::nullopt);
  session->set_env("GDK_BACKEND", "x11");
  if (options.session_bus) {
    session->set_env("DBUS_SESSION_BUS_ADDRESS", session->bus_address_);
    // Keeps GTK's accessibility bridge off our bus. The web process may still activate the
    // accessibility bus launcher there; it ends together with the bus.
    session->set_env("NO_AT_BRIDGE", "1");
  }
  return session;
}

void Xvfb::set_env(std::string name, const std::optional<std::string>& value) {
  env_.push_back(std::make_unique<ScopedEnv>(std::move(name), value));
}

Xvfb::~Xvfb() {
  // Newest first, so a variable set twice comes back to its original value.
  while (!env_.empty()) env_.pop_back();
  if (bus_) stop_child(*bus_, kStopGrace);
  // SIGTERM lets Xvfb remove its lock file and socket; a killed server leaves them behind.
  if (server_) stop_child(*server_, kStopGrace);
}

}  // namespace qbh::testing
