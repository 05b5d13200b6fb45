#pragma once
// The bot's one txAdmin client, behind a lock held for a whole txAdmin exchange (login renewal
// included), so the bot's txAdmin requests run one at a time. Empty when the configuration holds no
// usable txAdmin access. The lock is timed: a caller waits a bounded time for it (txadmin_lock.hpp).
#include "core/slot.hpp"
#include "discord_bot/services/txadmin.hpp"

#include <mutex>

namespace qbh::discord_bot {

using TxAdminClientCell = Slot<TxAdminClient, std::timed_mutex>;

}  // namespace qbh::discord_bot
