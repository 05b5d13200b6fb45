/*
 * Moves the timed lock and a reference to the client into one holder, so the client stays reserved
 * while the holder lives.
 */
#include "discord_bot/services/txadmin_lock.hpp"

namespace qbh::discord_bot {

Result<HeldTxAdmin> lock_txadmin(TxAdminClientCell& cell, std::chrono::milliseconds wait) {
  auto lock = cell.try_lock_for(wait);
  if (!lock.owns_lock()) return make_error(kTxAdminBusy);
  auto& client = cell.value(lock);
  if (!client) return make_error(kTxAdminNotConnected);
  TxAdminClient& held = *client;
  return HeldTxAdmin(std::move(lock), held);
}

}  // namespace qbh::discord_bot
