#pragma once
// The bot's one txAdmin client, behind a lock held for a whole txAdmin exchange (login renewal
// included), so the bot's txAdmin requests run one at a time. Empty when the configuration holds no
// txAdmin access.
#include <memory>
#include <mutex>

namespace qbh::discord_bot {

class TxAdminClient;

struct TxAdminClientCell {
  std::mutex mutex;
  std::shared_ptr<TxAdminClient> client;
};

}  // namespace qbh::discord_bot
