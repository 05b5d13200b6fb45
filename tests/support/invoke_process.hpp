#pragma once
// The headless runner kept open: one call at a time written to `qbh-invoke -`, its answer awaited,
// so a test can act on the running application (send it HTTP requests, say) between calls.
#include "platform/process.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qbh::testing {

class InvokeProcess {
 public:
  explicit InvokeProcess(const std::string& invoke_path);
  ~InvokeProcess();
  InvokeProcess(const InvokeProcess&) = delete;
  InvokeProcess& operator=(const InvokeProcess&) = delete;

  // Sends ["name", args] and answers its {"ok"|"err"} line; events printed before it are kept.
  nlohmann::json call(const std::string& name, const nlohmann::json& args = nlohmann::json::object(),
                      std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Ends the input and waits for the runner to finish its clean-up; true when it exited with 0.
  bool finish(std::chrono::milliseconds limit = std::chrono::seconds(30));

  const std::vector<nlohmann::json>& events() const { return events_; }

 private:
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);

  std::optional<platform::Child> child_;
  std::string buffer_;
  std::vector<nlohmann::json> events_;
};

}  // namespace qbh::testing
