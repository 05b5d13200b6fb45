#include "discord_bot/run_bot.hpp"

#include "core/log.hpp"
#include "discord_bot/bot_events.hpp"

#include <atomic>

namespace qbh::discord_bot {

namespace {
using log::targets::kDiscordBot;
}  // namespace

void run_bot(const EventSink& events, std::unique_ptr<discord::Client> client, const std::stop_token& shutdown,
             const std::stop_token& cancel) {
  discord::Client& running = *client;
  // Whichever of the signal and the client's end comes first decides; the other is ignored.
  std::atomic<bool> decided{false};
  const std::stop_callback on_signal(shutdown, [&] {
    if (decided.exchange(true)) return;
    log::info(kDiscordBot, kShutdownSignalReceived);
    running.shutdown();
  });
  const std::stop_callback on_cancel(cancel, [&running] { running.abort(); });

  // The run ends through the callbacks above, never through a token of its own.
  auto outcome = running.run(std::stop_token());
  if (decided.exchange(true)) return;
  if (outcome) {
    log::info(kDiscordBot, kStoppedGracefully);
  } else {
    report_bot_error(events, outcome.error());
  }
}

}  // namespace qbh::discord_bot
