#include "discord_bot/setup_bot.hpp"

#include "core/log.hpp"
#include "discord_bot/bot_events.hpp"

namespace qbh::discord_bot {

namespace {

using log::targets::kDiscordBot;

// The loop's handle goes into the slot only while this run has not been stopped: a stop sets the
// flag before it empties the slot, so a handle stored later would belong to nobody. Such a loop sees
// its flag and ends by itself.
void keep_status_task(DiscordBotState& state, const SharedStopFlag& run_stop, tasks::TaskHandle loop) {
  const auto held = state.status_task.lock();
  if (run_stop->is_set()) return;
  state.status_task.value(held) = std::move(loop);
}

}  // namespace

Result<std::any> BotSetup::operator()(const discord::Context& context, const discord::ReadyEvent& ready,
                                      const discord::Framework& framework) const {
  log::info(kDiscordBot, kBotConnectedAs, ready.user.username);

  auto registered =
      context.rest->bulk_overwrite_global_commands(ready.application_id, discord::registration_body(framework.commands()));
  if (!registered) {
    Error failed = make_error(kRegistrationFailed, registered.error());
    if (!run_stop->is_set()) report_bot_error(data.environment->events, failed.message);
    return failed;
  }
  // A run stopped while it registered says nothing more and starts no loop.
  if (run_stop->is_set()) return make_error("the bot was stopped while it connected");

  emit_status(data.environment->events, kStatusConnected);
  emit_log(data.environment->events, fmt::format(fmt::runtime(kLogConnectedAs), ready.user.username));

  StatusLoopInputs inputs{context, data.environment, data.config, data.pool, run_stop, status_interval};
  tasks::TaskHandle loop = data.environment->runtime.spawn(
      [inputs = std::move(inputs), tick = status_tick](std::stop_token cancel) { run_status_loop(inputs, tick, cancel); });
  if (state != nullptr) keep_status_task(*state, run_stop, std::move(loop));

  return std::any(std::make_shared<BotData>(data));
}

}  // namespace qbh::discord_bot
