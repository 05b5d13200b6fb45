#pragma once
// A private X server (Xvfb) and D-Bus session bus for one scope, so GUI tests never touch the
// desktop they run on. While it lives, DISPLAY, XAUTHORITY and DBUS_SESSION_BUS_ADDRESS point at it
// and every child started in the scope inherits them. With xauth installed, the server admits only
// clients holding its cookie.
#include "core/result.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::testing {

// The first executable `name` on PATH; a name with a "/" is checked as it is.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Asks a child to end with SIGTERM, waits up to `grace`, then kills it; always reaps it.
void stop_child(platform::Child& child, std::chrono::milliseconds grace);

struct XvfbOptions {
  std::string screen = "1600x1000x24";
  // Xvfb and the bus each announce themselves within this bound or the start fails.
  std::chrono::milliseconds start_bound{30'000};
  // WebKitGTK talks to the session bus (portals, accessibility); without a private one GLib would
  // autolaunch a bus bound to our display that outlives the test.
  bool session_bus = true;
};

class Xvfb {
 public:
  // Where Xvfb is installed; none when it is missing (callers skip).
  static std::optional<std::filesystem::path> program();

  // Starts the server on a display it picks itself (-displayfd), then the bus, then points the
  // environment at both.
  static Result<std::unique_ptr<Xvfb>> start(const XvfbOptions& options = {});

  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // Restores the environment, then stops the bus and the server.
  ~Xvfb();

  // ":N"
  const std::string& display() const { return display_; }
  // Empty without a session bus.
  const std::string& bus_address() const { return bus_address_; }
  pid_t server_pid() const { return server_ ? server_->pid() : -1; }
  // The cookie file; empty when xauth is not installed.
  const std::filesystem::path& auth_file() const { return auth_file_; }

 private:
  Xvfb() = default;
  void set_env(std::string name, const std::optional<std::string>& value);

  // Declared first: the cookie file goes only after the server that reads it has stopped.
  std::unique_ptr<TempDir> auth_dir_;
  std::filesystem::path auth_file_;
  std::optional<platform::Child> server_;
  std::optional<platform::Child> bus_;
  std::string display_;
  std::string bus_address_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace qbh::testing
