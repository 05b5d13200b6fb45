/*
 * Lends connections from a deque of idle ones and opens new ones up to the limit. acquire takes an
 * idle connection, else a free slot, else spins briefly and then sleeps; the PooledConnection it
 * returns hands its connection to give_back when destroyed. One mutex guards idle_, open_ and
 * closed_, and it is let go for slow work such as opening, testing or closing a connection. open_
 * counts lent connections too, so close can wait until it equals the idle count.
 */
#include "sqlcipher/pool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

namespace qbh::sqlcipher {

namespace {
using Clock = std::chrono::steady_clock;
// The reaper looks at the idle connections this often in fractions of the shorter limit.
constexpr int kReaperChecksPerLimit = 4;
// Keeps the reaper asleep between looks: a limit under 4 ms divided by 4 gives 0, which would make
// it loop without rest.
constexpr std::chrono::milliseconds kShortestReaperPause{1};

void pause_cpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

constexpr const char* kNoConnections = "a pool needs room for at least one connection";
}  // namespace

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection,
                                   Clock::time_point created)
    : pool_(std::move(pool)), connection_(std::move(connection)), created_(created) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), connection_(std::move(other.connection_)), created_(other.created_) {}

PooledConnection::~PooledConnection() {
  // A moved-from object holds null pointers and gives nothing back, so a connection is returned
  // once.
  if (pool_ && connection_) pool_->give_back(std::move(connection_), created_);
}

Result<std::shared_ptr<Pool>> Pool::open(ConnectOptions connect, PoolOptions options) {
  if (auto valid = validate(connect); !valid) return std::move(valid).take_error();
  if (options.max_connections == 0) return make_error(kNoConnections);
  std::shared_ptr<Pool> pool(new Pool(std::move(connect), options));
  // The thread holds a raw pointer because a shared one would keep the pool alive for ever; ~Pool
  // joins the thread before the members it uses go.
  pool->reaper_ = std::jthread([raw = pool.get()](const std::stop_token& stop) { raw->reap(stop); });
  return pool;
}

Pool::Pool(ConnectOptions connect, PoolOptions options) : connect_(std::move(connect)), options_(options) {}

Pool::~Pool() {
  reaper_.request_stop();
  if (reaper_.joinable()) reaper_.join();
}

bool Pool::expired(const Idle& idle, Clock::time_point now) const {
  return now - idle.idle_since >= options_.idle_timeout || now - idle.created >= options_.max_lifetime;
}

Result<PooledConnection> Pool::acquire() {
  const auto deadline = Clock::now() + options_.acquire_timeout;
  bool spun = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closed_) return make_error(kPoolClosed);
    if (!idle_.empty()) {
      // The connection returned last is lent first, so the others can reach the idle limit when
      // demand is low.
      Idle idle = std::move(idle_.back());
      idle_.pop_back();
      idle_hint_.store(idle_.size(), std::memory_order_relaxed);
      lock.unlock();
      const bool usable = !expired(idle, Clock::now()) && (!options_.test_before_acquire || idle.connection->ping().ok());
      if (usable) return PooledConnection(shared_from_this(), std::move(idle.connection), idle.created);
      // Closed before open_ drops, so no caller opens a replacement while this connection still
      // exists.
      idle.connection.reset();
      lock.lock();
      --open_;
      returned_.notify_all();
      continue;
    }
    if (open_ < options_.max_connections) {
      // The slot is claimed before the lock is let go: with a limit of 1, a second caller sees
      // open_ at 1 and waits instead of opening another.
      ++open_;
      lock.unlock();
      auto made = Connection::open(connect_);
      if (!made) {
        lock.lock();
        --open_;
        lock.unlock();
        available_.notify_one();
        returned_.notify_all();
        return std::move(made).take_error();
      }
      return PooledConnection(shared_from_this(), std::make_unique<Connection>(std::move(*made)), Clock::now());
    }
    if (!spun) {
      // One spin per call. Whatever it saw, the loop checks the state again under the lock, since
      // another caller may have been quicker.
      spun = true;
      lock.unlock();
      const auto spin_end = Clock::now() + options_.spin_before_sleep;
      while (idle_hint_.load(std::memory_order_acquire) == 0 && Clock::now() < spin_end) pause_cpu();
      lock.lock();
      continue;
    }
    const bool woken = available_.wait_until(lock, deadline, [this] {
      return closed_ || !idle_.empty() || open_ < options_.max_connections;
    });
    if (!woken) return make_error(kPoolTimedOut);
  }
}

void Pool::give_back(std::unique_ptr<Connection> connection, Clock::time_point created) {
  // A transaction left open by a caller must not reach the next one.
  if (sqlite3_get_autocommit(connection->handle()) == 0) (void)connection->execute_script("ROLLBACK");
  const auto now = Clock::now();
  std::unique_lock lock(mutex_);
  // close() waits only after setting closed_, so a connection it waits for comes through here and
  // signals returned_; the idle path below needs no such signal.
  if (closed_ || now - created >= options_.max_lifetime) {
    --open_;
    lock.unlock();
    connection.reset();
    available_.notify_one();
    returned_.notify_all();
    return;
  }
  idle_.push_back(Idle{std::move(connection), created, now});
  idle_hint_.store(idle_.size(), std::memory_order_release);
  lock.unlock();
  available_.notify_one();
}

void Pool::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  available_.notify_all();
  // A thread that still holds a lent connection must not call close(), as it would wait here for
  // itself.
  returned_.wait(lock, [this] { return open_ == idle_.size(); });
  std::deque<Idle> closing = std::move(idle_);
  idle_.clear();
  idle_hint_.store(0, std::memory_order_relaxed);
  open_ = 0;
  lock.unlock();
  closing.clear();
}

bool Pool::is_closed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t Pool::size() const {
  const std::lock_guard lock(mutex_);
  return open_;
}

std::size_t Pool::idle_count() const {
  const std::lock_guard lock(mutex_);
  return idle_.size();
}

void Pool::reap(const std::stop_token& stop) {
  // With the default options the shorter limit is 600000 ms, so the pause is 150000 ms.
  const auto pause = std::max(kShortestReaperPause, std::min(options_.idle_timeout, options_.max_lifetime) / kReaperChecksPerLimit);
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    reaper_sleep_.wait_for(lock, stop, pause, [] { return false; });
    if (stop.stop_requested()) return;

    const auto now = Clock::now();
    std::vector<std::unique_ptr<Connection>> closing;
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (expired(*it, now)) {
        closing.push_back(std::move(it->connection));
        it = idle_.erase(it);
        --open_;
        idle_hint_.store(idle_.size(), std::memory_order_relaxed);
      } else {
        ++it;
      }
    }
    if (closing.empty()) continue;
    lock.unlock();
    closing.clear();
    available_.notify_all();
    returned_.notify_all();
    lock.lock();
  }
}

}  // namespace qbh::sqlcipher
