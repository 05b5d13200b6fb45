#pragma once
// A W3C WebDriver client for WebKitWebDriver: it starts the driver on a free loopback port, opens a
// session on a WebKitGTK browser binary (ours, or MiniBrowser), runs scripts, reads the page, takes
// screenshots and types keys. Failures carry WebDriver's own "error: message" texts.
#include "core/encoding.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::testing::webdriver {

// Key values of the W3C keyboard table, for key actions.
inline constexpr std::string_view kEnter = "\uE007";
inline constexpr std::string_view kShift = "\uE008";
inline constexpr std::string_view kControl = "\uE009";
inline constexpr std::string_view kAlt = "\uE00A";
inline constexpr std::string_view kEscape = "\uE00C";
inline constexpr std::string_view kF5 = "\uE035";

inline constexpr const char* kDefaultDriver = "/usr/bin/WebKitWebDriver";

struct KeyAction {
  enum class Kind { down, up };
  Kind kind;
  std::string key;  // one character, or a key value above
};

// Presses `keys` in order and releases them in reverse: {kControl, "r"} is Control+R.
std::vector<KeyAction> chord(const std::vector<std::string_view>& keys);

struct DriverOptions {
  std::filesystem::path program = kDefaultDriver;
  // The driver answers GET /status with "ready" within this bound or the start fails.
  std::chrono::milliseconds start_bound{30'000};
};

struct BrowserOptions {
  std::filesystem::path binary;
  std::vector<std::string> args;
  // Launching the browser and its web process can be slow on a loaded machine.
  std::chrono::milliseconds start_bound{60'000};
  // The page's own limit for an asynchronous script; the HTTP request waits a little longer.
  std::chrono::milliseconds script_timeout{30'000};
};

// An open session. It must not outlive its Driver; it is deleted when it goes.
class Session {
 public:
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  const std::string& id() const { return id_; }
  // The capabilities the driver answered the new session with.
  const Json& capabilities() const { return capabilities_; }

  // Runs a function body in the page; `arguments` holds `args`. Answers what it returns.
  Result<Json> execute_sync(std::string_view script, const Json& args = Json::array());
  // Runs a function body that calls `done(value)` when finished (W3C's last argument, named for it).
  Result<Json> execute_async(std::string_view script, const Json& args = Json::array());
  // Runs a synchronous script until it answers something other than null, false or undefined;
  // the last error, or "still <value>", when `bound` passes first.
  Result<Json> wait_until(std::string_view script, std::chrono::milliseconds bound);

  Result<void> navigate(std::string_view url);
  Result<std::string> current_url();
  Result<std::string> title();
  // The page's viewport as PNG bytes. For the picture, an invisible node is added to the page and
  // repainted every frame (see the .cpp), then removed.
  Result<encoding::Bytes> screenshot();
  // One key input source performing `actions`, then every key released.
  Result<void> perform_keys(const std::vector<KeyAction>& actions);

  // DELETE /session/{id}; the browser closes. Later calls fail with "invalid session id".
  Result<void> close();

 private:
  friend class Driver;
  Session(std::string endpoint, std::string id, Json capabilities, std::chrono::milliseconds script_timeout);
  Result<Json> command(const char* method, const std::string& path, const std::optional<Json>& body,
                       std::chrono::milliseconds timeout);
  std::string session_path(std::string_view tail) const;

  std::unique_ptr<http::Client> client_;
  std::string endpoint_;
  // Kept after close(), so late calls reach the driver and fail there as they would in a browser.
  std::string id_;
  bool open_ = false;
  Json capabilities_;
  std::chrono::milliseconds script_timeout_;
};

// The WebKitWebDriver process, stopped when this goes.
class Driver {
 public:
  static Result<std::unique_ptr<Driver>> start(const DriverOptions& options = {});
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  ~Driver();

  // "http://127.0.0.1:<port>"
  const std::string& endpoint() const { return endpoint_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

  Result<Session> new_session(const BrowserOptions& browser);

 private:
  Driver() = default;
  std::optional<platform::Child> child_;
  std::string endpoint_;
};

// What a GUI test runs in: fresh XDG folders (and cache), a private display and bus, the driver,
// and one session on the browser. Torn down in reverse: the session closes the browser first.
class Harness {
 public:
  // Why a GUI test cannot run here (a tool not installed), or none.
  static std::optional<std::string> missing_tools(const DriverOptions& driver = {});
  // Runs once the folders, display and bus exist and before the browser starts: what the test
  // puts in place for the application to find (settings, a tray host on the bus, a watcher).
  using LaunchHook = std::function<Result<void>(const Harness&)>;
  static Result<std::unique_ptr<Harness>> start(const BrowserOptions& browser, const DriverOptions& driver = {},
                                                const XvfbOptions& display = {}, const LaunchHook& before_launch = {});
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  ~Harness();

  const XdgSandbox& sandbox() const { return *sandbox_; }
  const Xvfb& display() const { return *display_; }
  const Driver& driver() const { return *driver_; }
  Session& session() { return *session_; }

 private:
  Harness() = default;
  std::unique_ptr<XdgSandbox> sandbox_;
  std::unique_ptr<ScopedEnv> cache_home_;
  std::unique_ptr<Xvfb> display_;
  std::unique_ptr<Driver> driver_;
  std::optional<Session> session_;
};

// Sends one WebDriver request and unwraps {"value": ...}; an error answer becomes "error: message".
// Exposed for checking the answer handling against a loopback server.
Result<Json> send_command(http::Client& client, const std::string& endpoint, const char* method,
                          const std::string& path, const std::optional<Json>& body, std::chrono::milliseconds timeout);

}  // namespace qbh::testing::webdriver
