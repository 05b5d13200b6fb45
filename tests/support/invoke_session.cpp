/*
 * Sends a whole batch of calls to the runner in one go and collects everything it prints once it
 * has ended. Answers and events stay mixed in printed order, and the two accessors filter them by
 * whether a line has an "event" member.
 */
#include "support/invoke_session.hpp"

#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace qbh::testing {

namespace {
std::vector<nlohmann::json> lines_where(const std::vector<nlohmann::json>& lines, bool event) {
  std::vector<nlohmann::json> out;
  for (const auto& line : lines) {
    if (line.contains("event") == event) out.push_back(line);
  }
  return out;
}
}  // namespace

std::vector<nlohmann::json> InvokeSession::answers() const { return lines_where(lines, false); }
std::vector<nlohmann::json> InvokeSession::events() const { return lines_where(lines, true); }

InvokeSession run_invoke_session(const std::string& invoke_path, const std::vector<nlohmann::json>& calls,
                                 std::chrono::seconds limit) {
  std::string input;
  // dump escapes newlines inside strings, so each call stays on one line.
  for (const auto& call : calls) input += call.dump() + "\n";
  platform::SpawnOptions options{.argv = {invoke_path, "-"}};
  InvokeSession session;
  auto ran = platform::run_captured(options, input, limit);
  EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.error());
  // Without a result the session is returned empty and marked as not cleanly exited.
  if (!ran.ok()) return session;
  session.exited_cleanly = ran->status.success();
  EXPECT_TRUE(session.exited_cleanly) << ran->status.describe() << "\n" << ran->stderr_text;
  session.stderr_text = ran->stderr_text;
  std::istringstream out(ran->stdout_text);
  // A line that is not JSON makes parse throw; it is not skipped.
  for (std::string line; std::getline(out, line);) session.lines.push_back(nlohmann::json::parse(line));
  return session;
}

}  // namespace qbh::testing
