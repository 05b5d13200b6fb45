#include "support/invoke_process.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace qbh::testing {

InvokeProcess::InvokeProcess(const std::string& invoke_path) {
  platform::SpawnOptions options{.argv = {invoke_path, "-"},
                                 .stdin_mode = platform::Stdio::pipe,
                                 .stdout_mode = platform::Stdio::pipe,
                                 .stderr_mode = platform::Stdio::null};
  auto spawned = platform::Child::spawn(options);
  EXPECT_TRUE(spawned.ok()) << (spawned.ok() ? "" : spawned.error());
  if (spawned) child_.emplace(std::move(*spawned));
}

InvokeProcess::~InvokeProcess() {
  if (child_ && !child_->has_exited()) finish();
}

std::optional<std::string> InvokeProcess::read_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waiting{child_->stdout_fd(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t got = ::read(child_->stdout_fd(), chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

nlohmann::json InvokeProcess::call(const std::string& name, const nlohmann::json& args, std::chrono::milliseconds limit) {
  if (!child_) return nlohmann::json{{"err", "runner not started"}};
  const std::string line = nlohmann::json::array({name, args}).dump() + "\n";
  if (::write(child_->stdin_fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ADD_FAILURE() << "could not write the call " << name;
    return nlohmann::json{{"err", "write failed"}};
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto text = read_line(deadline);
    if (!text) {
      ADD_FAILURE() << "no answer to " << name;
      return nlohmann::json{{"err", "no answer"}};
    }
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_object() && parsed.contains("event")) {
      events_.push_back(std::move(parsed));
      continue;
    }
    return parsed;
  }
}

bool InvokeProcess::finish(std::chrono::milliseconds limit) {
  if (!child_) return false;
  child_->close_stdin();
  const auto status = child_->wait_for(limit);
  EXPECT_TRUE(status.has_value()) << "the runner did not end";
  return status && status->success();
}

}  // namespace qbh::testing
