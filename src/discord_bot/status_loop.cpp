#include "discord_bot/status_loop.hpp"

#include "core/log.hpp"
#include "discord_bot/discord_id.hpp"

namespace qbh::discord_bot {

namespace {
using log::targets::kDiscordBot;
using Clock = std::chrono::steady_clock;
}  // namespace

void run_status_loop(const StatusLoopInputs& inputs, const StatusTick& tick, const std::stop_token& cancel) {
  // One token for both ways a loop is ended, so its wait between ticks wakes at once for either.
  std::stop_source ended;
  const std::stop_callback on_flag(inputs.stop->token(), [&ended] { ended.request_stop(); });
  const std::stop_callback on_cancel(cancel, [&ended] { ended.request_stop(); });

  StatusLoopState state;
  state.status_message_id =
      parse_discord_id(inputs.config->with([](const BotConfig& config) { return config.status_embed_message_id; }));
  state.persisted_message_id = state.status_message_id;
  log::info(kDiscordBot, kStatusLoopStarted);

  // Missed ticks follow one another at once, as an interval does after an overrun.
  auto next = Clock::now();
  for (;;) {
    if (ended.stop_requested()) {
      log::info(kDiscordBot, kStatusLoopShuttingDown);
      return;
    }
    if (tick) tick(inputs, state);
    next += inputs.interval;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    if (wait.count() > 0) tasks::sleep_for(ended.get_token(), wait);
  }
}

}  // namespace qbh::discord_bot
