#pragma once
// A pool of keyed connections to one database file. Connections are made when first needed, lent out
// whole to one caller at a time, tested before they are lent, and closed once idle or old for too long
// (a thread of the pool closes idle ones without waiting for the next caller, at most a quarter of
// the shorter limit late).
#include "core/result.hpp"
#include "sqlcipher/connection.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace qbh::sqlcipher {

inline constexpr const char* kPoolTimedOut = "pool timed out while waiting for an open connection";
inline constexpr const char* kPoolClosed = "attempted to acquire a connection on a closed pool";

// The application's databases all use these numbers; tests shorten them.
struct PoolOptions {
  std::size_t max_connections = 1;
  std::chrono::milliseconds acquire_timeout{10'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  bool test_before_acquire = true;
  // A caller that finds every connection lent first watches for one coming back this long before it
  // sleeps: under load a connection is lent for microseconds, far less than waking a sleeping thread.
  std::chrono::microseconds spin_before_sleep{50};
};

class Pool;

// A connection lent by the pool; handed back when this goes.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection& operator=(PooledConnection&&) = delete;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() { return *connection_; }
  Connection* operator->() { return connection_.get(); }

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection,
                   std::chrono::steady_clock::time_point created);
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> connection_;
  std::chrono::steady_clock::time_point created_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // No connection is made here: the first caller makes it, so a wrong key or a damaged file shows
  // at the first statement. Fails only for options no connection could be made with.
  static Result<std::shared_ptr<Pool>> open(ConnectOptions connect, PoolOptions options = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Waits up to the acquire time-out for a connection; kPoolTimedOut after that, kPoolClosed once
  // closed, or the text of a failed connect.
  Result<PooledConnection> acquire();

  // Refuses further callers, waits until every lent connection is back, then closes them all.
  void close();
  bool is_closed() const;

  // Connections open now (lent, idle or being made) and the idle ones among them.
  std::size_t size() const;
  std::size_t idle_count() const;

  const PoolOptions& options() const { return options_; }

 private:
  friend class PooledConnection;
  struct Idle {
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point idle_since;
  };

  Pool(ConnectOptions connect, PoolOptions options);
  void give_back(std::unique_ptr<Connection> connection, std::chrono::steady_clock::time_point created);
  bool expired(const Idle& idle, std::chrono::steady_clock::time_point now) const;
  void reap(const std::stop_token& stop);

  const ConnectOptions connect_;
  const PoolOptions options_;
  mutable std::mutex mutex_;
  // Callers waiting for a connection; each connection back wakes one of them.
  std::condition_variable available_;
  // close() waiting for the lent connections.
  std::condition_variable returned_;
  // The reaper's sleep, which only a stop cuts short: it looks again at a fraction of the idle time
  // rather than being woken by every give-back.
  std::condition_variable_any reaper_sleep_;
  std::deque<Idle> idle_;
  // idle_.size(), readable without the lock by callers spinning for a connection.
  std::atomic<std::size_t> idle_hint_{0};
  std::size_t open_ = 0;
  bool closed_ = false;
  std::jthread reaper_;
};

}  // namespace qbh::sqlcipher
