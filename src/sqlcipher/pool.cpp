#include "sqlcipher/pool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace qbh::sqlcipher {

namespace {
using Clock = std::chrono::steady_clock;
// With nothing idle the reaper still looks again now and then; a give-back wakes it sooner.
constexpr std::chrono::minutes kReaperIdlePoll{60};
constexpr const char* kNoConnections = "a pool needs room for at least one connection";
}  // namespace

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection,
                                   Clock::time_point created)
    : pool_(std::move(pool)), connection_(std::move(connection)), created_(created) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), connection_(std::move(other.connection_)), created_(other.created_) {}

PooledConnection::~PooledConnection() {
  if (pool_ && connection_) pool_->give_back(std::move(connection_), created_);
}

Result<std::shared_ptr<Pool>> Pool::open(ConnectOptions connect, PoolOptions options) {
  if (auto valid = validate(connect); !valid) return std::move(valid).take_error();
  if (options.max_connections == 0) return make_error(kNoConnections);
  std::shared_ptr<Pool> pool(new Pool(std::move(connect), options));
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
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closed_) return make_error(kPoolClosed);
    if (!idle_.empty()) {
      Idle idle = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      const bool usable = !expired(idle, Clock::now()) && (!options_.test_before_acquire || idle.connection->ping().ok());
      if (usable) return PooledConnection(shared_from_this(), std::move(idle.connection), idle.created);
      idle.connection.reset();
      lock.lock();
      --open_;
      changed_.notify_all();
      continue;
    }
    if (open_ < options_.max_connections) {
      ++open_;
      lock.unlock();
      auto made = Connection::open(connect_);
      if (!made) {
        lock.lock();
        --open_;
        changed_.notify_all();
        return std::move(made).take_error();
      }
      return PooledConnection(shared_from_this(), std::make_unique<Connection>(std::move(*made)), Clock::now());
    }
    const bool woken = changed_.wait_until(lock, deadline, [this] {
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
  if (closed_ || now - created >= options_.max_lifetime) {
    --open_;
    lock.unlock();
    connection.reset();
    changed_.notify_all();
    return;
  }
  idle_.push_back(Idle{std::move(connection), created, now});
  lock.unlock();
  changed_.notify_all();
}

void Pool::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return open_ == idle_.size(); });
  std::deque<Idle> closing = std::move(idle_);
  idle_.clear();
  open_ = 0;
  lock.unlock();
  closing.clear();
  changed_.notify_all();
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
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    auto next = Clock::now() + kReaperIdlePoll;
    for (const Idle& idle : idle_) {
      next = std::min({next, idle.idle_since + options_.idle_timeout, idle.created + options_.max_lifetime});
    }
    const std::size_t idle_before = idle_.size();
    const auto deadline_seen = next;
    // Wakes for a stop, the deadline, or a change to the idle list that may bring an earlier deadline.
    changed_.wait_until(lock, stop, deadline_seen, [&] { return idle_.size() != idle_before; });
    if (stop.stop_requested()) return;

    const auto now = Clock::now();
    std::vector<std::unique_ptr<Connection>> closing;
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (expired(*it, now)) {
        closing.push_back(std::move(it->connection));
        it = idle_.erase(it);
        --open_;
      } else {
        ++it;
      }
    }
    if (closing.empty()) continue;
    lock.unlock();
    closing.clear();
    changed_.notify_all();
    lock.lock();
  }
}

}  // namespace qbh::sqlcipher
