#pragma once
// One session of the headless runner: calls written one per line to `qbh-invoke -`, its output lines
// read back as JSON (answers {"ok"|"err"} and events {"event", "payload"}).
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace qbh::testing {

struct InvokeSession {
  std::vector<nlohmann::json> lines;  // in the order printed
  std::string stderr_text;            // the application's progress lines and log
  bool exited_cleanly = false;

  std::vector<nlohmann::json> answers() const;
  std::vector<nlohmann::json> events() const;
};

// Runs the calls and waits for the runner to end (a failure to start or a hang fails the test).
InvokeSession run_invoke_session(const std::string& invoke_path, const std::vector<nlohmann::json>& calls,
                                 std::chrono::seconds limit);

}  // namespace qbh::testing
