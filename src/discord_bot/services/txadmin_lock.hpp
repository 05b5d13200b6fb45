#pragma once
// The bot's shared txAdmin client for one exchange: held until the holder goes, or the reply a
// command gives when there is no client or another exchange keeps it past the bound.
#include "core/result.hpp"
#include "discord_bot/services/txadmin_cell.hpp"

#include <chrono>
#include <utility>

namespace qbh::discord_bot {

inline constexpr const char* kTxAdminNotConnected = "txAdmin is not connected";
inline constexpr const char* kTxAdminBusy = "txAdmin is busy";

class HeldTxAdmin {
 public:
  HeldTxAdmin(TxAdminClientCell::Lock lock, TxAdminClient& client) : lock_(std::move(lock)), client_(&client) {}
  TxAdminClient& client() { return *client_; }
  TxAdminClient* operator->() { return client_; }

 private:
  TxAdminClientCell::Lock lock_;
  TxAdminClient* client_;
};

// Waits at most `wait` (TxAdminLimits::lock_wait) for the client.
Result<HeldTxAdmin> lock_txadmin(TxAdminClientCell& cell, std::chrono::milliseconds wait);

}  // namespace qbh::discord_bot
