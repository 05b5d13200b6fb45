#pragma once
// The status loop's stop flag. Each bot run has its own: a loop left over from an earlier run keeps
// seeing its own flag set, whatever a later run does with the flag of its own. Waits on the flag's
// token wake the moment it is set.
#include <memory>
#include <stop_token>

namespace qbh::discord_bot {

class StopFlag {
 public:
  void set() { source_.request_stop(); }
  bool is_set() const { return source_.stop_requested(); }
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
};

using SharedStopFlag = std::shared_ptr<StopFlag>;

}  // namespace qbh::discord_bot
