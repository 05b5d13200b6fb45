/*
 * Writes new values into the cells that a start published, so a running bot and its bridge pick
 * them up without a restart.
 */
#include "discord_bot/admin/running_bot_config.hpp"

#include "discord_bot/db/config_queries.hpp"

#include <mutex>

namespace qbh::discord_bot {

namespace {

// The slot stays locked during the write, so the cell cannot be exchanged meanwhile. An empty slot
// or null cell is skipped silently.
template <typename Cell, typename Value>
void write_cell(Slot<std::shared_ptr<Cell>, std::timed_mutex>& slot, Value value) {
  const auto held = slot.lock();
  const auto& cell = slot.value(held);
  if (cell && *cell) (*cell)->write(std::move(value));
}

}  // namespace

void hand_config_to_running_bot(DiscordBotState& state, const BotConfig& config) {
  write_cell(state.whitelist_mode, config.whitelist_mode);
  write_cell(state.whitelist_role_id, config.whitelist_role_id);
  write_cell(state.bot_config, config);
}

Result<void> hand_stored_config_to_running_bot(DiscordBotState& state, BotDbPool& pool) {
  const std::lock_guard lifecycle(state.lifecycle);
  // Tested under the lock, since a start holds it until `running` is set.
  if (!state.running.load()) return success();
  auto config = get_bot_config(pool);
  if (!config) return std::move(config).take_error();
  if (*config) hand_config_to_running_bot(state, **config);
  return success();
}

void switch_off_bridge_whitelist(DiscordBotState& state) {
  write_cell(state.whitelist_mode, std::string(kWhitelistModeDisabled));
  write_cell(state.whitelist_role_id, std::optional<std::string>{});
}

}  // namespace qbh::discord_bot
