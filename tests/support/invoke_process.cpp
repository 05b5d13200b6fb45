/*
 * Keeps a child process open over pipes while two threads drain its output and error streams, so
 * neither pipe can fill up and block the child. The output thread sorts JSON lines into answers
 * and events under one mutex and wakes the test's waiting calls. Answers are paired with calls
 * purely by order, so calls must be made one at a time. Closing the child's input is what asks it
 * to end.
 */
#include "support/invoke_process.hpp"

#include "core/json_parse.hpp"
#include "platform/peers.hpp"
#include "support/free_port.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace qbh::testing {

namespace {
constexpr std::size_t kReadChunk = 4096;
}  // namespace

InvokeProcess::InvokeProcess(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env) {
  platform::SpawnOptions options{.argv = std::move(argv)};
  // A bot start binds the bridge listener; unless the test chose its port, one of the kernel's keeps
  // it off the fixed port other runs on this machine may hold (whatever the caller's environment says).
  const bool bridge_port_given =
      std::any_of(env.begin(), env.end(), [](const auto& entry) { return entry.first == platform::peers::kBridgePortVariable; });
  if (!bridge_port_given) env.emplace_back(platform::peers::kBridgePortVariable, std::to_string(kernel_chosen_port()));
  options.env_overrides = std::move(env);
  options.stdin_mode = platform::Stdio::pipe;
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  auto child = platform::Child::spawn(options);
  // After a failed start child_ stays empty and no reader runs; call and finish check for that and
  // return defaults.
  if (!child) {
    ADD_FAILURE() << child.error();
    return;
  }
  // The readers use child_ for their descriptors, so it must be in place before they start.
  child_ = std::move(*child);
  output_reader_ = std::thread([this] { read_output(); });
  error_reader_ = std::thread([this] { read_errors(); });
}

InvokeProcess::~InvokeProcess() {
  // The readers stop at end of stream, so a child still running is ended first; otherwise the
  // joins could block.
  if (child_ && !child_->has_exited()) (void)finish();
  if (output_reader_.joinable()) output_reader_.join();
  if (error_reader_.joinable()) error_reader_.join();
}

void InvokeProcess::read_output() {
  std::string pending;
  char buffer[kReadChunk];
  while (true) {
    const ssize_t got = ::read(child_->stdout_fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    // One read may hold several lines or part of one. After "A\nB" arrives, A is handled and B
    // stays pending until its newline comes.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string raw = pending.substr(0, end);
      pending.erase(0, end + 1);
      auto line = json_parse::parse(raw);
      std::lock_guard held(mutex_);
      if (!line || !line->is_object()) {
        // Not a line of ours: kept with the standard error text, so a failing test shows it.
        errors_ += "[stray standard output line] " + raw + "\n";
        continue;
      }
      if (line->contains("event")) {
        events_.emplace_back((*line)["event"].get<std::string>(), (*line)["payload"]);
      } else {
        answers_.push_back(std::move(*line));
      }
      changed_.notify_all();
    }
  }
  std::lock_guard held(mutex_);
  // Lets waiters give up as soon as the output closes instead of sitting out their whole limit.
  output_ended_ = true;
  changed_.notify_all();
}

void InvokeProcess::read_errors() {
  char buffer[kReadChunk];
  while (true) {
    const ssize_t got = ::read(child_->stderr_fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    std::lock_guard held(mutex_);
    errors_.append(buffer, static_cast<std::size_t>(got));
  }
}

Json InvokeProcess::call(const std::string& name, const Json& args, std::chrono::milliseconds limit) {
  if (!child_) return Json();
  if (!child_->write_stdin(Json::array({name, args}).dump() + "\n")) return Json();
  std::unique_lock held(mutex_);
  // The queue is checked again because the wait also succeeds when the output ends without an
  // answer. An answer already queued still counts after that end.
  if (!changed_.wait_for(held, limit, [this] { return !answers_.empty() || output_ended_; }) || answers_.empty()) {
    ADD_FAILURE() << "no answer to " << name << "\n" << errors_;
    return Json();
  }
  Json answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::optional<Json> InvokeProcess::wait_for_event(const std::string& name, std::chrono::milliseconds limit) {
  std::unique_lock held(mutex_);
  std::optional<Json> found;
  // This predicate also takes the event, which works because waiting stops at its first true
  // result. Indexes stay valid since events_ only grows. With events a, b, a, two waits for a take
  // indexes 0 and then 2.
  auto next = [&] {
    for (std::size_t index = 0; index < events_.size(); ++index) {
      if (events_[index].first != name) continue;
      if (std::find(consumed_.begin(), consumed_.end(), index) != consumed_.end()) continue;
      consumed_.push_back(index);
      found = events_[index].second;
      return true;
    }
    return output_ended_;
  };
  changed_.wait_for(held, limit, next);
  return found;
}

std::vector<Json> InvokeProcess::events(const std::string& name) {
  std::lock_guard held(mutex_);
  std::vector<Json> out;
  for (const auto& [event, payload] : events_) {
    if (event == name) out.push_back(payload);
  }
  return out;
}

platform::ExitStatus InvokeProcess::finish(std::chrono::milliseconds limit) {
  if (!child_) return {};
  child_->close_stdin();
  if (auto status = child_->wait_for(limit)) return *status;
  // stderr_text takes the mutex itself, so finish must not be called with it held.
  ADD_FAILURE() << "qbh-invoke did not end\n" << stderr_text();
  (void)child_->kill();
  return child_->wait();
}

std::string InvokeProcess::stderr_text() {
  std::lock_guard held(mutex_);
  return errors_;
}

}  // namespace qbh::testing
