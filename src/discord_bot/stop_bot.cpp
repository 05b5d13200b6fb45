#include "discord_bot/stop_bot.hpp"

#include "core/log.hpp"
#include "discord_bot/bot_events.hpp"

namespace qbh::discord_bot {

namespace {

using log::targets::kDiscordBot;

// Waits for the task within the bound; one still running then is cancelled and given a moment to
// notice. Either way the stop goes on.
void end_task(tasks::TaskHandle& task, std::chrono::milliseconds bound, std::chrono::milliseconds cancel_wait) {
  if (task.wait_for(bound)) return;
  task.request_stop();
  static_cast<void>(task.wait_for(cancel_wait));
}

// Takes the task out of its slot and ends it, holding the slot until then: a set-up step that wants
// to store its loop waits meanwhile.
void end_slot_task(Slot<tasks::TaskHandle, std::timed_mutex>& slot, std::chrono::milliseconds bound,
                   std::chrono::milliseconds cancel_wait) {
  const auto held = slot.lock();
  auto task = std::exchange(slot.value(held), std::nullopt);
  if (task) end_task(*task, bound, cancel_wait);
}

}  // namespace

void stop_bot(DiscordBotState& state, const EventSink& events, const BotTimings& timings) {
  const std::lock_guard lifecycle(state.lifecycle);
  stop_bot_locked(state, events, timings);
}

void stop_bot_locked(DiscordBotState& state, const EventSink& events, const BotTimings& timings) {
  if (auto flag = state.status_loop_stop.copy(); flag && *flag) (*flag)->set();
  end_slot_task(state.status_task, timings.status_task_wait, timings.cancel_wait);

  if (auto sender = state.shutdown_tx.take(); sender && *sender) (*sender)->send();
  end_slot_task(state.run_task, timings.run_task_wait, timings.cancel_wait);

  {
    const auto held = state.db_pool.lock();
    auto pool = std::exchange(state.db_pool.value(held), std::nullopt);
    if (pool && *pool) (*pool)->close();
  }

  state.running.store(false);
  emit_status(events, kStatusDisconnected);
  emit_log(events, kLogDisconnected);
  log::info(kDiscordBot, kDiscordBotStopped);
}

}  // namespace qbh::discord_bot
