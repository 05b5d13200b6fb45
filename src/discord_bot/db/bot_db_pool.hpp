#pragma once
// The bot database pool: one shared handle to the encrypted bot database. Copies of the handle are the
// same pool, so closing it closes it for every holder; a closed pool refuses callers at once and its
// close waits until the connection lent out is back.
#include "core/result.hpp"
#include "sqlcipher/pool.hpp"

#include <chrono>
#include <memory>

namespace qbh::discord_bot {

// The bot database's numbers. Tests construct it with shorter waits.
struct BotDbSettings {
  // One connection, so all bot database work runs one statement at a time; a caller waits 10 s for
  // it, idle connections close after 10 min and none lives longer than 30 min.
  sqlcipher::PoolOptions pool{};
  // How long a statement waits for a lock another connection holds on the file: the bot start opens
  // a second pool on the file while the first may still be held.
  std::chrono::milliseconds busy_timeout{10'000};
};

class BotDbPool {
 public:
  explicit BotDbPool(std::shared_ptr<sqlcipher::Pool> pool) : pool_(std::move(pool)) {}

  // sqlcipher::kPoolTimedOut after the wait, sqlcipher::kPoolClosed once closed.
  Result<sqlcipher::PooledConnection> acquire() { return pool_->acquire(); }
  void close() { pool_->close(); }
  bool is_closed() const { return pool_->is_closed(); }

 private:
  std::shared_ptr<sqlcipher::Pool> pool_;
};

using BotDb = std::shared_ptr<BotDbPool>;

}  // namespace qbh::discord_bot
