// A stand-in for the game server program, started through a server folder's run.sh. It answers the
// local HTTP endpoints that the status queries read, can answer as txAdmin, records how it was
// started and ends on SIGTERM. Settings and the record are described in support/fake_server_folder.hpp.
#include "core/fs.hpp"
#include "core/json.hpp"
#include "platform/peers.hpp"
#include "support/fake_server_folder.hpp"

#include <httplib.h>

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

namespace fake = qbh::testing::fake_fxserver;
using qbh::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kTxAdminPortVariable = "TXADMIN_PORT";
constexpr int kOk = 200;
constexpr int kBindFailedExit = 3;
constexpr int kSetupFailedExit = 4;
constexpr const char* kTxAdminBody = "txAdmin";

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The whole text has to be a number: "250" and "-1" are taken, while "", "+5" and "250ms" give the
// fallback, as does a value too large for long.
long env_number(const char* name, long fallback) {
  const auto text = env(name);
  if (!text) return fallback;
  long number = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
  if (error != std::errc() || end != text->data() + text->size()) return fallback;
  return number;
}

// Set once the process is on its way out; pauses inside handlers end early then.
class Stopping {
 public:
  // The flag changes under the mutex, so a waiter cannot miss the notification between testing the
  // flag and going to sleep. It is never cleared again.
  void set() {
    std::lock_guard held(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  // True when stopping began before the pause was over.
  bool wait(std::chrono::milliseconds pause) {
    // The predicate covers spurious wake-ups and a stop that came before the wait; with a pause of
    // 0 this just reports the current state.
    std::unique_lock held(mutex_);
    return changed_.wait_for(held, pause, [this] { return stopping_; });
  }
  // Lent out so that a caller can hold the lock over a check and the action that depends on it;
  // is_set_locked() must be called with it held.
  std::mutex& mutex() { return mutex_; }
  bool is_set_locked() const { return stopping_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
};

// Without SO_REUSEPORT (cpp-httplib's default adds it) a second fake on the same port fails to bind
// instead of silently sharing it.
void reuse_address_only(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Has to run before the server binds, because the socket options are applied when the socket is
// created.
void configure(httplib::Server& server) {
  server.set_socket_options(reuse_address_only);
  // One request per connection, so stopping never waits on an idle keep-alive connection.
  server.set_keep_alive_max_count(1);
}

Json environment_object() {
  Json out = Json::object();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Split at the first '=' only, so "A=b=c" is recorded as "A" with the value "b=c".
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    out[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  return out;
}

std::size_t player_count(const std::string& players_body) {
  // Parsing without exceptions gives a discarded value for broken text, which is no array and so
  // counts as 0 players. A test can therefore serve an unreadable player list and still get
  // well-formed default info and dynamic answers.
  const auto parsed = Json::parse(players_body, nullptr, false);
  return parsed.is_array() ? parsed.size() : 0;
}

std::string default_info(std::size_t clients) {
  Json info = Json::object();
  info["enhancedHostSupport"] = true;
  info["icon"] = "";
  info["requestSteamTicket"] = "off";
  info["resources"] = Json::array({"sessionmanager", "mapmanager", "spawnmanager"});
  info["server"] = fake::kDefaultBanner;
  info["vars"] = Json{{"sv_maxClients", fake::kDefaultMaxClients}, {"sv_projectName", fake::kDefaultHostname}};
  info["version"] = 1;
  info["clients"] = clients;
  info["sv_maxclients"] = fake::kDefaultMaxClients;
  info["hostname"] = fake::kDefaultHostname;
  return info.dump();
}

std::string default_dynamic(std::size_t clients) {
  Json dynamic = Json::object();
  dynamic["clients"] = clients;
  dynamic["gametype"] = "";
  dynamic["hostname"] = fake::kDefaultHostname;
  dynamic["iv"] = "0";
  dynamic["mapname"] = "";
  dynamic["sv_maxclients"] = fake::kDefaultMaxClients;
  return dynamic.dump();
}

int status_from(const char* variable) { return static_cast<int>(env_number(variable, kOk)); }

}  // namespace

int main(int argc, char** argv) {
  // The main thread takes these signals with sigwait; blocked before any thread starts, so no other
  // thread is ever interrupted by them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Stopping stopping;
  const std::chrono::milliseconds answer_delay(env_number(fake::kAnswerDelayVariable, 0));
  // The players come first because the default info and dynamic bodies take their client count
  // from them. A body given through its own variable is served as it stands, with whatever count
  // it contains.
  const std::string players = env(fake::kPlayersJsonVariable).value_or("[]");
  const std::size_t clients = player_count(players);
  const std::string info = env(fake::kInfoJsonVariable).value_or(default_info(clients));
  const std::string dynamic = env(fake::kDynamicJsonVariable).value_or(default_dynamic(clients));

  // Each handler keeps its own copy of the status and body but only a reference to `stopping`,
  // which outlives the server threads because main joins them before it returns.
  const auto answer = [&stopping, answer_delay](int status, const std::string& body) {
    return [&stopping, answer_delay, status, body](const httplib::Request&, httplib::Response& response) {
      if (answer_delay.count() > 0 && stopping.wait(answer_delay)) return;
      response.status = status;
      response.set_content(body, "application/json");
    };
  };

  httplib::Server game;
  configure(game);
  game.Get("/info.json", answer(status_from(fake::kInfoStatusVariable), info));
  game.Get("/players.json", answer(status_from(fake::kPlayersStatusVariable), players));
  game.Get("/dynamic.json", answer(status_from(fake::kDynamicStatusVariable), dynamic));
  const std::uint16_t game_port = qbh::platform::peers::fxserver_port();
  // Bound here and not in the thread, so a taken port ends the program with its own exit code,
  // before a record is written.
  if (!game.bind_to_port(kLoopback, game_port)) {
    std::fprintf(stderr, "fake_fxserver: cannot listen on %s:%u\n", kLoopback, static_cast<unsigned>(game_port));
    return kBindFailedExit;
  }

  std::unique_ptr<httplib::Server> txadmin;
  long txadmin_port = -1;
  if (env(fake::kTxAdminVariable) == "1") {
    // A variable that is missing or not a number becomes -1 and fails the same range check as 0 or
    // 70000.
    txadmin_port = env_number(kTxAdminPortVariable, -1);
    if (txadmin_port <= 0 || txadmin_port > UINT16_MAX) {
      std::fprintf(stderr, "fake_fxserver: %s is not a port\n", kTxAdminPortVariable);
      return kSetupFailedExit;
    }
    txadmin = std::make_unique<httplib::Server>();
    configure(*txadmin);
    const int txadmin_status = status_from(fake::kTxAdminStatusVariable);
    txadmin->Get(".*", [txadmin_status](const httplib::Request&, httplib::Response& response) {
      response.status = txadmin_status;
      response.set_content(kTxAdminBody, "text/plain");
    });
  }

  Json record = Json::object();
  record["pid"] = ::getpid();
  // With the error code, a working directory that cannot be read is recorded as an empty string
  // instead of ending the program with an exception.
  std::error_code cwd_error;
  record["cwd"] = std::filesystem::current_path(cwd_error).string();
  record["argv"] = Json::array();
  for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
  record["env"] = environment_object();
  record["fxserver_port"] = game_port;
  record["txadmin_port"] = txadmin ? Json(txadmin_port) : Json(nullptr);
  if (const auto record_file = env(fake::kRecordVariable)) {
    // Written before any thread is started, so a failure can simply return; leaving main with a
    // joinable std::thread would call std::terminate.
    auto written = qbh::fs::write_atomic(*record_file, record.dump());
    if (!written) {
      std::fprintf(stderr, "fake_fxserver: cannot write the record: %s\n", written.error().c_str());
      return kSetupFailedExit;
    }
  }

  std::thread game_thread([&game] { game.listen_after_bind(); });
  // Written by the txAdmin thread and read by the main thread, in both cases under the mutex of
  // `stopping`.
  bool txadmin_bound = false;
  std::thread txadmin_thread;
  if (txadmin) {
    const std::chrono::milliseconds delay(env_number(fake::kTxAdminDelayVariable, 0));
    // `delay` is captured by value because it ends with this block, while the thread runs on; what
    // is captured by reference lives until after the join.
    txadmin_thread = std::thread([&, delay] {
      // The port stays unbound during the delay, so this fake refuses connections until then
      // instead of answering them late.
      if (stopping.wait(delay)) return;
      {
        // Bound under the lock, so the main thread either sees it bound and stops it, or this thread
        // sees the stop and never listens.
        std::lock_guard held(stopping.mutex());
        if (stopping.is_set_locked()) return;
        if (!txadmin->bind_to_port(kLoopback, static_cast<int>(txadmin_port))) {
          // A failure here only leaves txAdmin out; the game endpoints keep running and the exit
          // code does not change.
          std::fprintf(stderr, "fake_fxserver: cannot listen on txAdmin's port %ld\n", txadmin_port);
          return;
        }
        txadmin_bound = true;
      }
      // Called with the lock released, since it blocks until the server is stopped and the main
      // thread needs the same mutex to get there.
      txadmin->listen_after_bind();
    });
  }

  const bool ignore_sigterm = env(fake::kIgnoreSigtermVariable) == "1";
  const long exit_after_ms = env_number(fake::kExitAfterVariable, -1);
  const auto exit_at = Clock::now() + std::chrono::milliseconds(exit_after_ms);
  // Stays 0 when a signal ends the program; the scripted exit code applies only when the time runs
  // out.
  int exit_code = 0;
  while (true) {
    int signal_number = 0;
    if (exit_after_ms >= 0) {
      // The time left is worked out afresh from the fixed end on each round, so ignored signals do
      // not prolong the run.
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(exit_at - Clock::now());
      if (left.count() <= 0) {
        exit_code = static_cast<int>(env_number(fake::kExitCodeVariable, 0));
        break;
      }
      // Whole seconds and the remainder are separate fields: 1500 ms left gives 1 s and
      // 500,000,000 ns.
      const timespec pause{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
      signal_number = sigtimedwait(&signals, nullptr, &pause);
      if (signal_number < 0) continue;  // time is up (checked above) or interrupted
    } else if (sigwait(&signals, &signal_number) != 0) {
      continue;
    }
    // Only SIGTERM can be ignored; SIGINT still ends the program.
    if (signal_number == SIGTERM && ignore_sigterm) continue;
    break;
  }

  // Set before the servers are stopped, so that delayed answers and a txAdmin thread still in its
  // delay wake up and the joins below need not sit out their pauses.
  stopping.set();
  game.stop();
  {
    // If the thread had not bound its port by now, it finds the flag set and returns by itself, so
    // there is nothing to stop.
    std::lock_guard held(stopping.mutex());
    if (txadmin && txadmin_bound) txadmin->stop();
  }
  game_thread.join();
  if (txadmin_thread.joinable()) txadmin_thread.join();
  return exit_code;
}
