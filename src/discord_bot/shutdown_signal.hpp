#pragma once
// The one-shot stop signal of a bot run: the sending end waits in `DiscordBotState`, the run task
// holds the receiving token. Sending, or dropping the sender unsent, both count as a stop, so a run
// whose sender is lost never outlives it.
#include <memory>
#include <stop_token>

namespace qbh::discord_bot {

class ShutdownSignal {
 public:
  ShutdownSignal() = default;
  ~ShutdownSignal() { send(); }
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  // Once is enough; a run that already ended is simply not there to see it.
  void send() { source_.request_stop(); }
  // The receiving end.
  std::stop_token receiver() const { return source_.get_token(); }

 private:
  std::stop_source source_;
};

}  // namespace qbh::discord_bot
