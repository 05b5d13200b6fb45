// Runs the command dispatcher without a display, for tests and by hand.
//   qbh-invoke NAME 'JSON-ARGS'   one call, one line: {"ok": value} or {"err": "text"}; the events it
//                                 raises go to standard error; exits 1 when the answer is an error
//   qbh-invoke -                  one ["NAME", {ARGS}] array per input line, answered in order in one
//                                 process; events print as {"event": "name", "payload": value}
//   qbh-invoke --help             usage and every command with its arguments
// The exit clean-up runs when the input ends, or on SIGTERM, SIGINT, SIGHUP or SIGQUIT (the runner
// then ends with 128 + the signal's number). Standard output closed by its reader (`| head -1`) ends
// the runner the same way once a line can't be written: the clean-up runs and it exits 1. Log lines
// go to standard error and the log file.
// QBH_INVOKE_TUNNEL_TIMINGS (a JSON object of the tunnel's waits, see tunnel_timings below) shortens
// the tunnel's waits for tests.
#include "app/app_core.hpp"
#include "app/cleanup.hpp"
#include "app/commands.hpp"
#include "app/data_folder.hpp"
#include "app/exit_on_signal.hpp"
#include "commands/wireguard_tunnel/wireguard_tunnel_state.hpp"
#include "core/fs.hpp"
#include "core/json_decode.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/json_parse.hpp"
#include "core/log.hpp"
#include "core/unique_fd.hpp"
#include "platform/exit_signals.hpp"
#include "platform/paths.hpp"
#include "shell/page_call.hpp"
#include "shell/recording_shell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace {

using qbh::Json;

constexpr int kAnsweredError = 1;
constexpr int kOutputBroken = 1;
constexpr int kUsageError = 2;

constexpr const char* kUsage =
    "usage: qbh-invoke NAME ['JSON-ARGS']   one call; prints {\"ok\": value} or {\"err\": \"text\"},\n"
    "                                        its events on standard error; exits 1 on an error answer\n"
    "       qbh-invoke -                    one [\"NAME\", {ARGS}] array per input line; prints each\n"
    "                                        answer and every event as {\"event\": name, \"payload\": value}\n"
    "       qbh-invoke --help               this text and the commands\n";

// Every command of the table with its arguments in declaration order, optional ones in brackets.
void print_help() {
  std::fputs(kUsage, stdout);
  std::fputs("\ncommands (arguments as JSON-ARGS members; [optional]):\n", stdout);
  const qbh::app::CommandTable table = qbh::app::build_command_table();
  for (const auto* command : table.declarations()) {
    std::string line = "  " + command->name;
    for (const auto& argument : command->arguments) {
      line += argument.required ? " " + argument.key : " [" + argument.key + "]";
    }
    line += '\n';
    std::fputs(line.c_str(), stdout);
  }
}

// The answer lines own standard output. The application's own progress lines ("[FXServer] ...")
// also go to standard output, so the process's stdout is pointed at stderr and the answers are
// written to a copy of the original descriptor. A line that can't be written there (its reader has
// gone) marks the output broken, which the input loop waits on beside its input.
class Output {
 public:
  Output() : stream_(::fdopen(::dup(STDOUT_FILENO), "w")) {
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      broken_read_.reset(fds[0]);
      broken_write_.reset(fds[1]);
    }
  }
  ~Output() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void flush() {
    std::lock_guard held(mutex_);
    if (stream_ != nullptr) std::fflush(stream_);
  }

  void line(const Json& value) { write(stream_, value); }
  // Beside the log lines on standard error.
  void diagnostic(const Json& value) { write(stderr, value); }

  // Set once a line could not be written to standard output; its cause.
  std::optional<std::string> broken() const {
    std::lock_guard held(mutex_);
    return broken_;
  }
  // Readable once broken.
  int broken_fd() const { return broken_read_.get(); }

 private:
  // One object per line; a member written as JSON text already (a large query's reply) goes out as it
  // stands, without a copy.
  void write(std::FILE* stream, const Json& value) {
    std::lock_guard held(mutex_);
    if (stream == nullptr || (stream == stream_ && broken_)) return;
    errno = 0;
    const auto put = [stream](const void* data, std::size_t size) {
      return std::fwrite(data, 1, size, stream) == size;
    };
    bool written = false;
    const auto* only = value.is_object() && value.size() == 1 ? qbh::json_text::text_of(value.begin().value()) : nullptr;
    if (only != nullptr) {
      const std::string head = "{" + Json(value.begin().key()).dump() + ":";
      written = put(head.data(), head.size()) && put(only->data(), only->size()) && std::fputc('}', stream) != EOF;
    } else {
      std::string text;
      qbh::json_text::append(text, value);
      written = put(text.data(), text.size());
    }
    written = written && std::fputc('\n', stream) != EOF && std::fflush(stream) == 0;
    if (written || stream != stream_) return;
    broken_ = std::strerror(errno != 0 ? errno : EIO);
    const char byte = 1;
    static_cast<void>(::write(broken_write_.get(), &byte, 1));
  }

  std::FILE* stream_;
  mutable std::mutex mutex_;
  std::optional<std::string> broken_;
  qbh::UniqueFd broken_read_;
  qbh::UniqueFd broken_write_;
};

// Input lines read straight from the descriptor, so that the wait for the next one also ends when
// `wake_fd` becomes readable.
class LineInput {
 public:
  LineInput(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

  // The next line without its line break; none at the end of the input or once woken.
  std::optional<std::string> next() {
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      if (ended_) {
        if (pending_.empty()) return std::nullopt;
        return std::exchange(pending_, {});
      }
      pollfd watched[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(watched, wake_fd_ >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if ((watched[1].revents & POLLIN) != 0) return std::nullopt;
      if (watched[0].revents == 0) continue;
      char buffer[64 * 1024];
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        ended_ = true;
        continue;
      }
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  int wake_fd_;
  std::string pending_;
  bool ended_ = false;
};

Json answer(const qbh::app::Dispatcher& dispatcher, const std::string& name, const Json& args) {
  std::promise<qbh::app::CommandResult> settled;
  auto reply = settled.get_future();
  dispatcher.invoke(qbh::app::CommandCall{
      name, args, std::string(qbh::shell::kMainWindow),
      [&settled](qbh::app::CommandResult result) { settled.set_value(std::move(result)); }});
  auto result = reply.get();
  Json line = Json::object();
  if (result) {
    line["ok"] = std::move(*result);
  } else {
    line["err"] = result.error();
  }
  return line;
}

Json input_error(const std::string& text) {
  Json line = Json::object();
  line["err"] = text;
  return line;
}

// The tunnel's waits, each optional: handshakeWaitMs, handshakePollMs, statsPassMs,
// freshHandshakeSecs, noHandshakeGraceSecs, deadAfterStalePasses, playerQueryLimitMs.
qbh::Result<qbh::wireguard::TunnelTimings> tunnel_timings(const char* text) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  auto parsed = qbh::json_parse::parse(text);
  if (!parsed) return std::move(parsed).take_error();
  qbh::json_decode::RecordReader reader(*parsed, "TunnelTimings");
  qbh::wireguard::TunnelTimings timings;
  timings.handshake_wait = milliseconds(reader.optional<std::uint32_t>("handshakeWaitMs").value_or(timings.handshake_wait.count()));
  timings.handshake_poll = milliseconds(reader.optional<std::uint32_t>("handshakePollMs").value_or(timings.handshake_poll.count()));
  timings.stats_pass = milliseconds(reader.optional<std::uint32_t>("statsPassMs").value_or(timings.stats_pass.count()));
  timings.fresh_handshake = seconds(reader.optional<std::uint32_t>("freshHandshakeSecs").value_or(timings.fresh_handshake.count()));
  timings.no_handshake_grace =
      seconds(reader.optional<std::uint32_t>("noHandshakeGraceSecs").value_or(timings.no_handshake_grace.count()));
  timings.dead_after_stale_passes =
      reader.optional<std::uint32_t>("deadAfterStalePasses").value_or(timings.dead_after_stale_passes);
  timings.player_query_limit =
      milliseconds(reader.optional<std::uint32_t>("playerQueryLimitMs").value_or(timings.player_query_limit.count()));
  if (reader.error()) return *reader.error();
  return timings;
}

void serve_lines(const qbh::app::Dispatcher& dispatcher, Output& out) {
  LineInput input(STDIN_FILENO, out.broken_fd());
  while (!out.broken()) {
    const auto line = input.next();
    if (!line) break;
    const std::string& text = *line;
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = qbh::shell::parse_call_text(text);
    if (!parsed) {
      out.line(input_error("input line is not JSON: " + parsed.error()));
      continue;
    }
    const Json& call = *parsed;
    if (!call.is_array() || call.empty() || !call[0].is_string() || call.size() > 2) {
      out.line(input_error("input line is not a [\"NAME\", {ARGS}] array"));
      continue;
    }
    const Json args = call.size() == 2 ? call[1] : Json::object();
    out.line(answer(dispatcher, call[0].get<std::string>(), args));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const timespec started = qbh::fs::file_clock_now();
  // A reader that went away fails the write (and ends the runner through its clean-up).
  qbh::platform::ignore_broken_pipes();
  if (argc < 2 || argc > 3) {
    std::fputs(kUsage, stderr);
    return kUsageError;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    print_help();
    return 0;
  }
  const bool session = first == "-" && argc == 2;
  auto log_dir = qbh::platform::app_log_dir();
  auto log_config = qbh::log::application_config(log_dir ? std::optional(*log_dir) : std::nullopt);
  log_config.console = qbh::log::Console::stderr_stream;
  qbh::log::configure(log_config);
  auto data_dir = qbh::platform::app_data_dir();
  auto prepared = data_dir ? qbh::app::prepare_data_folder(*data_dir, started)
                           : qbh::Result<void>(qbh::make_error(data_dir.error()));
  if (!prepared) {
    std::fprintf(stderr, "qbh-invoke: %s\n", prepared.error().c_str());
    return 1;
  }

  Output out;
  qbh::shell::RecordingShell shell;
  // One call's standard output is its one answer line; a session interleaves its events.
  shell.on_event([&out, session](const qbh::shell::RecordedEvent& event) {
    Json line = Json::object();
    line["event"] = event.event;
    line["payload"] = event.payload;
    if (session) {
      out.line(line);
    } else {
      out.diagnostic(line);
    }
  });
  qbh::app::AppCore core(shell);
  if (const char* text = std::getenv("QBH_INVOKE_TUNNEL_TIMINGS"); text != nullptr) {
    auto timings = tunnel_timings(text);
    if (!timings) {
      std::fprintf(stderr, "QBH_INVOKE_TUNNEL_TIMINGS: %s\n", timings.error().c_str());
      return 2;
    }
    core.handle().get<qbh::wireguard_tunnel::WireGuardTunnelState>().client->client.timings = *timings;
  }
  // As the window does: a logout, kill or Ctrl+C runs the exit clean-up, then the runner ends.
  const auto end_now = [&out](int code) {
    out.flush();
    qbh::log::shutdown();
    std::_Exit(code);
  };
  qbh::app::ExitOnSignal on_exit_signal(
      {.post = nullptr,
       .clean_up = [&core](int signal) { qbh::app::cleanup_after_signal(core.handle(), signal); },
       .leave = end_now,
       .end_now = end_now},
      {});
  auto exit_signals =
      qbh::platform::ExitSignals::install([&on_exit_signal](int signal) { on_exit_signal.on_signal(signal); });
  if (!exit_signals) std::fprintf(stderr, "qbh-invoke: %s\n", exit_signals.error().c_str());

  int exit_code = 0;
  if (session) {
    serve_lines(core.dispatcher(), out);
  } else {
    auto args = argc == 3 ? qbh::shell::parse_call_text(argv[2]) : qbh::Result<Json>(Json::object());
    const Json line = args ? answer(core.dispatcher(), first, *args)
                           : input_error("JSON-ARGS is not valid JSON: " + args.error());
    out.line(line);
    if (line.contains("err")) exit_code = kAnsweredError;
  }
  if (const auto broken = out.broken()) {
    std::fprintf(stderr, "qbh-invoke: standard output: %s; ending\n", broken->c_str());
    exit_code = kOutputBroken;
  }
  qbh::app::cleanup_processes(core.handle());
  qbh::log::shutdown();
  return exit_code;
}
