/*
 * Runs a browser through WebDriver's HTTP interface. Harness sets up the environment, the display,
 * the driver process and one session, in that order, and undoes them in reverse. Driver finds a
 * port, starts the process and polls it until it is ready; its new session becomes a Session with
 * an HTTP client of its own. Session calls go through command() to send_command(), which builds
 * the request and turns the answer into a value or an error text. Failures travel back as Result
 * values.
 */
#include "support/webdriver.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "support/xvfb.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace qbh::testing::webdriver {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The limit for plain page commands: navigation, URL, title, screenshot and key actions. Scripts,
// status probes and closing have limits of their own.
constexpr milliseconds kCommandTimeout{60'000};
// A stuck driver must not hold up the start-up poll; each probe gets a short limit of its own.
constexpr milliseconds kStatusProbeTimeout{2'000};
// The pause between tries, both in wait_until() and while a new driver is coming up.
constexpr milliseconds kPollInterval{100};
// The async script ends itself at the session's script timeout; the request waits this much longer.
constexpr milliseconds kScriptSlack{10'000};
// Deleting a session from a destructor must not hang a test for long.
constexpr milliseconds kCloseTimeout{15'000};
constexpr milliseconds kStopGrace{5'000};
constexpr milliseconds kConnectTimeout{5'000};
// Another process may take the free port between our probe and the driver's bind: try again.
constexpr int kPortAttempts = 3;
constexpr std::size_t kQuotedBodyLimit = 300;
constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kKeyboardSource = "keyboard";

// WebKitGTK without accelerated compositing (the application turns it off) delivers a screenshot only
// with the page's next paint, and an idle page never paints: the request would hang. While the picture
// is taken, an invisible 1x1 node changes every frame, so there is always a next paint.
constexpr const char* kStartRepaint = R"JS(
if (!window.__qbhRepaint) {
  const node = document.createElement('div');
  node.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
  (document.body || document.documentElement).appendChild(node);
  const state = { node, frame: 0, flip: false };
  const tick = () => {
    state.flip = !state.flip;
    node.style.opacity = state.flip ? '0.99' : '1';
    state.frame = requestAnimationFrame(tick);
  };
  window.__qbhRepaint = state;
  tick();
}
)JS";
// Resolves once the page has been painted twice: what the screenshot shows is the loaded page, not
// a frame from before its first paint (seen on a loaded machine).
constexpr const char* kAwaitPaints = "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));";
// Deleting the state object matters as much as removing the node: the start script does nothing
// while it exists, so a leftover would keep the next screenshot from starting its own repaint.
// Without a state this does nothing.
constexpr const char* kStopRepaint = R"JS(
const state = window.__qbhRepaint;
if (state) {
  cancelAnimationFrame(state.frame);
  state.node.remove();
  delete window.__qbhRepaint;
}
)JS";

// Compact JSON. Invalid UTF-8 is replaced instead of throwing, so odd bytes in a script or an
// answer cannot end a test with an exception.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::unique_ptr<http::Client> make_client() {
  http::ClientOptions options;
  options.max_redirects = 0;
  options.connect_timeout = kConnectTimeout;
  return std::make_unique<http::Client>(options);
}

// A port nothing listens on right now: the kernel's pick for an ephemeral bind.
Result<int> free_loopback_port() {
  const UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_fd.valid()) return make_error("socket failed: {}", os_error_text(errno));
  const int fd = socket_fd.get();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return make_error("bind failed: {}", os_error_text(errno));
  }
  socklen_t length = sizeof address;
  // Port 0 left the choice to the kernel, so the number is known only after the bind and has to be
  // read back, in network byte order.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return make_error("getsockname failed: {}", os_error_text(errno));
  }
  return static_cast<int>(ntohs(address.sin_port));
}

// The member `key` when it is a string; empty otherwise (answers are outside input: no throwing look-ups).
std::string string_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only a JSON `true` counts. A refused connection, a timeout, an error status or an answer of
// another shape all mean "not yet", so the caller can simply poll.
bool answers_ready(http::Client& client, const std::string& endpoint) {
  auto status = send_command(client, endpoint, "GET", "/status", std::nullopt, kStatusProbeTimeout);
  if (!status || !status->is_object()) return false;
  const auto ready = status->find("ready");
  return ready != status->end() && *ready == Json(true);
}

}  // namespace

// {kControl, "r"} becomes Control down, r down, r up, Control up. The reverse release keeps a
// modifier held for as long as the keys pressed after it. No keys give no actions.
std::vector<KeyAction> chord(const std::vector<std::string_view>& keys) {
  std::vector<KeyAction> actions;
  actions.reserve(keys.size() * 2);
  for (const auto key : keys) actions.push_back({KeyAction::Kind::down, std::string(key)});
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) actions.push_back({KeyAction::Kind::up, std::string(*key)});
  return actions;
}

// Failures take three forms: the request itself failed, the answer is not an object with a "value"
// member, or the status is not 200. A JSON null under "value" is a success, which is how commands
// without a result answer.
Result<Json> send_command(http::Client& client, const std::string& endpoint, const char* method,
                          const std::string& path, const std::optional<Json>& body, milliseconds timeout) {
  http::Request request;
  request.method = method;
  request.url = endpoint + path;
  request.timeout = timeout;
  if (body) {
    request.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
    request.body = dump(*body);
  }
  auto response = client.send(request);
  if (!response) return make_error("WebDriver {} {}: {}", method, path, response.error());

  // The `false` turns parse exceptions off; a broken body comes back as a discarded value and is
  // checked with the other shape errors.
  const Json answer = Json::parse(response->body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || !answer.contains("value")) {
    return make_error("WebDriver {} {}: answered {} with \"{}\"", method, path, http::status_text(response->status),
                      response->body.substr(0, kQuotedBodyLimit));
  }
  const Json& value = answer["value"];
  // Only the status tells an error from a script result that happens to have an "error" member.
  if (response->status != 200) {
    // The text depends on what the answer holds: with both members "error: message", without a
    // message the error alone, and without an error the HTTP status.
    const std::string error = string_member(value, "error");
    const std::string message = string_member(value, "message");
    if (error.empty()) return make_error("WebDriver {} {}: answered {}", method, path, http::status_text(response->status));
    if (message.empty()) return make_error("{}", error);
    return make_error("{}: {}", error, message);
  }
  return value;
}

// ---- Session ----

Session::Session(std::string endpoint, std::string id, Json capabilities, milliseconds script_timeout)
    : client_(make_client()),
      endpoint_(std::move(endpoint)),
      id_(std::move(id)),
      open_(true),
      capabilities_(std::move(capabilities)),
      script_timeout_(script_timeout) {}

// Clearing the source's open_ leaves one owner of the browser session, so the moved-from
// destructor sends no DELETE. The source's client_ becomes null, which command() reports as an
// error.
Session::Session(Session&& other) noexcept
    : client_(std::move(other.client_)),
      endpoint_(std::move(other.endpoint_)),
      id_(std::move(other.id_)),
      open_(std::exchange(other.open_, false)),
      capabilities_(std::move(other.capabilities_)),
      script_timeout_(other.script_timeout_) {}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    // The session held so far is closed first, while client_, endpoint_ and id_ still belong to
    // it; after the moves below nothing could reach it any more.
    if (open_) (void)close();
    client_ = std::move(other.client_);
    endpoint_ = std::move(other.endpoint_);
    id_ = std::move(other.id_);
    open_ = std::exchange(other.open_, false);
    capabilities_ = std::move(other.capabilities_);
    script_timeout_ = other.script_timeout_;
  }
  return *this;
}

// A destructor has nobody to report to, so the result is dropped. An explicit close() is the way
// to see a failure.
Session::~Session() {
  if (open_) (void)close();
}

// With id "abc", the tail "/url" gives "/session/abc/url". An empty tail names the session itself,
// which close() deletes.
std::string Session::session_path(std::string_view tail) const { return fmt::format("/session/{}{}", id_, tail); }

Result<Json> Session::command(const char* method, const std::string& path, const std::optional<Json>& body,
                              milliseconds timeout) {
  if (!client_) return make_error("the session was moved away");
  return send_command(*client_, endpoint_, method, path, body, timeout);
}

// The request outlasts the script timeout, by default 30,000 + 10,000 = 40,000 ms, so the driver
// can report a script timeout itself before the HTTP request gives up.
Result<Json> Session::execute_sync(std::string_view script, const Json& args) {
  return command("POST", session_path("/execute/sync"), Json{{"script", script}, {"args", args}},
                 script_timeout_ + kScriptSlack);
}

Result<Json> Session::execute_async(std::string_view script, const Json& args) {
  // WebDriver appends its callback after the caller's arguments: with two of them, `done` is
  // arguments[2]. The added line binds that name, so the script need not know how many arguments
  // there are.
  const std::string body = fmt::format("const done = arguments[arguments.length - 1];\n{}", script);
  return command("POST", session_path("/execute/async"), Json{{"script", body}, {"args", args}},
                 script_timeout_ + kScriptSlack);
}

// The script runs at least once, even with a bound of zero, because the deadline is checked only
// after a try. Errors are retried like null and false, so a script may fail while the page is
// still loading. 0 and an empty string count as answers and end the wait. The bound does not cut
// short a request already under way.
Result<Json> Session::wait_until(std::string_view script, milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  std::string last = "no answer";
  while (true) {
    auto answer = execute_sync(script);
    if (answer && !answer->is_null() && *answer != Json(false)) return answer;
    last = answer ? fmt::format("still {}", dump(*answer)) : answer.error();
    if (Clock::now() >= deadline) return make_error("`{}` within {} ms: {}", script, bound.count(), last);
    std::this_thread::sleep_for(kPollInterval);
  }
}

Result<void> Session::navigate(std::string_view url) {
  auto done = command("POST", session_path("/url"), Json{{"url", url}}, kCommandTimeout);
  if (!done) return std::move(done).take_error();
  return success();
}

Result<std::string> Session::current_url() {
  auto url = command("GET", session_path("/url"), std::nullopt, kCommandTimeout);
  if (!url) return std::move(url).take_error();
  if (!url->is_string()) return make_error("the URL is not a string: {}", dump(*url));
  return url->get<std::string>();
}

Result<std::string> Session::title() {
  auto title = command("GET", session_path("/title"), std::nullopt, kCommandTimeout);
  if (!title) return std::move(title).take_error();
  if (!title->is_string()) return make_error("the title is not a string: {}", dump(*title));
  return title->get<std::string>();
}

Result<encoding::Bytes> Session::screenshot() {
  // A page that refuses scripts still gets its screenshot attempt; only the paint nudge is lost.
  (void)execute_sync(kStartRepaint);
  (void)execute_async(kAwaitPaints);
  // The picture is taken between the start and stop scripts. The stop script runs before the
  // result is looked at, so the node is removed when the screenshot failed too.
  auto shot = command("GET", session_path("/screenshot"), std::nullopt, kCommandTimeout);
  (void)execute_sync(kStopRepaint);
  if (!shot) return std::move(shot).take_error();
  if (!shot->is_string()) return make_error("the screenshot is not a string: {}", dump(*shot));
  auto bytes = encoding::base64_decode(shot->get<std::string>());
  if (!bytes) return make_error("the screenshot is not base64: {}", bytes.error());
  return std::move(*bytes);
}

// The actions are sent as one key source, so they are performed one after another in the order
// given.
Result<void> Session::perform_keys(const std::vector<KeyAction>& actions) {
  // Made an array from the start: a default Json is null, and an empty action list must still be
  // sent as [].
  Json steps = Json::array();
  for (const auto& action : actions) {
    steps.push_back({{"type", action.kind == KeyAction::Kind::down ? "keyDown" : "keyUp"}, {"value", action.key}});
  }
  const Json body{{"actions", Json::array({{{"type", "key"}, {"id", kKeyboardSource}, {"actions", steps}}})}};
  auto performed = command("POST", session_path("/actions"), body, kCommandTimeout);
  // Keys left pressed would leak into the next actions; release them even after a failure.
  auto released = command("DELETE", session_path("/actions"), std::nullopt, kCommandTimeout);
  // When both requests failed, the error from performing the keys is the one reported, since it
  // came first.
  if (!performed) return std::move(performed).take_error();
  if (!released) return std::move(released).take_error();
  return success();
}

// open_ is cleared before the request, so a close that fails is not tried again by the destructor.
// The id stays, and an explicit second call still sends a request.
Result<void> Session::close() {
  open_ = false;
  auto closed = command("DELETE", session_path(""), std::nullopt, kCloseTimeout);
  if (!closed) return std::move(closed).take_error();
  return success();
}

// ---- Driver ----

Result<std::unique_ptr<Driver>> Driver::start(const DriverOptions& options) {
  // Checked up front, so a driver that is not installed gives a plain message instead of a failed
  // spawn.
  if (!find_program(options.program.string())) return make_error("{} is not installed", options.program.string());
  // One deadline covers all the attempts together; a new port does not start the time again.
  const auto deadline = Clock::now() + options.start_bound;
  auto probe = make_client();
  std::string last_failure = "no attempt";

  for (int attempt = 0; attempt < kPortAttempts && Clock::now() < deadline; ++attempt) {
    auto port = free_loopback_port();
    if (!port) return make_error("no free port for WebKitWebDriver: {}", port.error());
    auto child = platform::Child::spawn({
        .argv = {options.program.string(), fmt::format("--port={}", *port), fmt::format("--host={}", kLoopback)},
    });
    if (!child) return make_error("cannot start {}: {}", options.program.string(), child.error());

    // The child is handed to a Driver at once, so leaving this pass by `break` or by the deadline
    // stops the process in ~Driver before another is started.
    std::unique_ptr<Driver> driver(new Driver());
    driver->child_.emplace(std::move(*child));
    driver->endpoint_ = fmt::format("http://{}:{}", kLoopback, *port);
    while (Clock::now() < deadline) {
      if (answers_ready(*probe, driver->endpoint_)) return driver;
      // A driver that ended will not become ready, so polling stops and the next attempt takes a
      // new port. A driver that still runs but is not ready keeps this port until the deadline.
      if (auto ended = driver->child_->try_wait()) {
        last_failure = fmt::format("it ended ({})", ended->describe());
        break;
      }
      last_failure = "GET /status did not answer ready";
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  return make_error("WebKitWebDriver did not start within {} ms: {}", options.start_bound.count(), last_failure);
}

Driver::~Driver() {
  if (child_) stop_child(*child_, kStopGrace);
}

// Opens the browser and wraps the answer. The script timeout is used twice: the driver gets it as
// the session's limit, and the Session keeps it to work out how long its script requests may wait.
Result<Session> Driver::new_session(const BrowserOptions& browser) {
  Json args = Json::array();
  for (const auto& arg : browser.args) args.push_back(arg);
  const Json body{
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", browser.binary.string()}, {"args", args}}},
          {"timeouts", {{"script", browser.script_timeout.count()}}}}}}}};
  auto client = make_client();
  // The driver waits for the browser without a limit of its own; the request carries ours.
  auto created = send_command(*client, endpoint_, "POST", "/session", body, browser.start_bound);
  if (!created) return make_error("cannot open a session on {}: {}", browser.binary.string(), created.error());
  std::string id = string_member(*created, "sessionId");
  // string_member() gives an empty text for a missing or non-string id. Without an id no session
  // path can be built, so this counts as a failure even though the request succeeded.
  if (id.empty()) return make_error("the new session has no id: {}", dump(*created));
  const auto capabilities = created->find("capabilities");
  // The capabilities are optional and become an empty object when absent. The client used here is
  // local; the Session makes another for itself.
  return Session(endpoint_, std::move(id), capabilities != created->end() ? *capabilities : Json::object(),
                 browser.script_timeout);
}

// ---- Harness ----

std::optional<std::string> Harness::missing_tools(const DriverOptions& driver) {
  // Only the first missing tool is named.
  if (!Xvfb::program()) return "Xvfb is not installed";
  if (!find_program("dbus-daemon")) return "dbus-daemon is not installed";
  if (!find_program(driver.program.string())) return fmt::format("{} is not installed", driver.program.string());
  return std::nullopt;
}

Result<std::unique_ptr<Harness>> Harness::start(const BrowserOptions& browser, const DriverOptions& driver,
                                                const XvfbOptions& display, const LaunchHook& before_launch) {
  // Each part is stored in the harness as soon as it exists, so an early return below tears down
  // what was started through ~Harness.
  std::unique_ptr<Harness> harness(new Harness());
  // The folders come first: the driver and the browser it launches inherit the environment.
  harness->sandbox_ = std::make_unique<XdgSandbox>();
  // WebKit keeps its caches under XDG_CACHE_HOME, which the sandbox leaves alone.
  harness->cache_home_ = std::make_unique<ScopedEnv>("XDG_CACHE_HOME", (harness->sandbox_->root() / "cache").string());
  auto started_display = Xvfb::start(display);
  if (!started_display) return std::move(started_display).take_error();
  harness->display_ = std::move(*started_display);
  auto started_driver = Driver::start(driver);
  if (!started_driver) return std::move(started_driver).take_error();
  harness->driver_ = std::move(*started_driver);
  // The hook gets a const Harness, and session() is not const, so it cannot reach for the session
  // that does not exist yet. An error from the hook ends the start before a browser is launched.
  if (before_launch) {
    if (auto prepared = before_launch(*harness); !prepared) return std::move(prepared).take_error();
  }
  auto session = harness->driver_->new_session(browser);
  if (!session) return std::move(session).take_error();
  harness->session_.emplace(std::move(*session));
  return harness;
}

// The order matters: the session needs a live driver to take its DELETE, the driver stops before
// the display goes, and XDG_CACHE_HOME is let go before the sandbox it points into.
Harness::~Harness() {
  session_.reset();
  driver_.reset();
  display_.reset();
  cache_home_.reset();
  sandbox_.reset();
}

}  // namespace qbh::testing::webdriver
