#pragma once
// The headless runner `qbh-invoke -` held open for a conversation: each call waits for its answer,
// events are gathered as they come, and the test acts between calls (unlike run_invoke_session,
// which sends every call at once).
#include "core/json.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qbh::testing {

class InvokeProcess {
 public:
  // `argv` starts the runner (possibly behind a wrapper such as `ip netns exec`); its last entry is
  // "-". A failure to start fails the test.
  InvokeProcess(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env);
  ~InvokeProcess();
  InvokeProcess(const InvokeProcess&) = delete;
  InvokeProcess& operator=(const InvokeProcess&) = delete;

  // The answer line ({"ok": ...} or {"err": ...}); null when none came within the limit.
  Json call(const std::string& name, const Json& args = Json::object(),
            std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The payload of the next event of that name not yet waited for; none when it did not come.
  std::optional<Json> wait_for_event(const std::string& name, std::chrono::milliseconds limit);
  // Every event of that name so far.
  std::vector<Json> events(const std::string& name);
  // Ends the input (the runner then cleans up and exits) and answers how it ended.
  platform::ExitStatus finish(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::string stderr_text();

 private:
  void read_output();
  void read_errors();

  std::optional<platform::Child> child_;
  std::thread output_reader_;
  std::thread error_reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Json> answers_;
  std::vector<std::pair<std::string, Json>> events_;
  std::vector<std::size_t> consumed_;  // per event index: taken by wait_for_event
  std::string errors_;
  bool output_ended_ = false;
};

}  // namespace qbh::testing
