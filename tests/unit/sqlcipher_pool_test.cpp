/*
 * Checks how the pool lends connections: it opens them on demand, keeps returned ones for the next
 * caller, makes callers wait up to a timeout when all are lent, and retires those that are idle or
 * old. acquire gives a handle that returns its connection when destroyed, so the scopes and moves
 * in these tests are what change size and idle_count. With default options the pool holds one
 * connection, which the waiting and reuse tests rely on.
 */
#include "sqlcipher/pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using qbh::sqlcipher::ConnectOptions;
using qbh::sqlcipher::Pool;
using qbh::sqlcipher::PoolOptions;
using ::testing::HasSubstr;

std::shared_ptr<Pool> open_pool(ConnectOptions connect, PoolOptions options = {}) {
  auto pool = Pool::open(std::move(connect), options);
  EXPECT_TRUE(pool.ok()) << pool.error();
  return *pool;
}

class SqlcipherPool : public ::testing::Test {
 protected:
  ConnectOptions connect(const std::string& key = "'pool-test-key'") const {
    ConnectOptions o;
    o.file = dir_ / "pool.db";
    o.key_pragma = key;
    return o;
  }
  static PoolOptions quick() {
    PoolOptions o;
    o.acquire_timeout = 200ms;
    return o;
  }
  // A temporary table lives only as long as its connection: it tells one connection from the next.
  static bool marked(qbh::sqlcipher::Connection& c) {
    auto s = c.prepare("SELECT count(*) FROM temp.sqlite_master WHERE name = 'marker'");
    return s.ok() && *s->step() && *s->integer(0) == 1;
  }
  static void mark(qbh::sqlcipher::Connection& c) { ASSERT_TRUE(c.execute_script("CREATE TEMP TABLE marker (x)").ok()); }

  qbh::testing::TempDir dir_;
};

TEST_F(SqlcipherPool, MakesNoConnectionUntilAsked) {
  auto pool = open_pool(connect());
  EXPECT_EQ(pool->size(), 0U);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pool.db"));
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(pool->size(), 1U);
    EXPECT_EQ(pool->idle_count(), 0U);
  }
  EXPECT_EQ(pool->idle_count(), 1U);
}

TEST_F(SqlcipherPool, SecondCallerWaitsForTheOneConnectionThenTimesOut) {
  auto pool = open_pool(connect(), quick());
  auto held = pool->acquire();
  ASSERT_TRUE(held.ok());
  mark(**held);

  const auto start = std::chrono::steady_clock::now();
  auto waited = pool->acquire();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error(), qbh::sqlcipher::kPoolTimedOut);
  // Only a lower bound: a busy machine may take longer than the timeout, but giving up sooner
  // would be wrong.
  EXPECT_GE(elapsed, 200ms);
  EXPECT_EQ(pool->size(), 1U);

  // A caller that is waiting gets the same connection as soon as it comes back.
  auto later = std::async(std::launch::async, [&] {
    auto c = pool->acquire();
    return c.ok() && marked(**c);
  });
  // Lets the other thread start waiting. The handle is released after about 50 ms, well inside
  // that thread's limit of 200 ms.
  std::this_thread::sleep_for(50ms);
  { auto release = std::move(*held); }
  EXPECT_TRUE(later.get());
}

TEST_F(SqlcipherPool, RefusesOptionsNoConnectionCouldUse) {
  EXPECT_FALSE(Pool::open(connect("no quotes")).ok());
  PoolOptions none;
  // With no slot at all, each acquire could only time out, so open refuses the options at once.
  none.max_connections = 0;
  EXPECT_FALSE(Pool::open(connect(), none).ok());
}

TEST_F(SqlcipherPool, IdleConnectionIsClosedWithoutAWaitingCaller) {
  PoolOptions o = quick();
  o.idle_timeout = 50ms;
  auto pool = open_pool(connect(), o);
  { ASSERT_TRUE(pool->acquire().ok()); }
  EXPECT_EQ(pool->size(), 1U);
  // The pool closes the idle connection by itself at a moment the test cannot know, so it polls
  // for up to five seconds instead of sleeping a fixed time.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pool->size() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool->size(), 0U);
}

TEST_F(SqlcipherPool, OldConnectionIsNotLentAgain) {
  PoolOptions o = quick();
  o.max_lifetime = 100ms;
  auto pool = open_pool(connect(), o);
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c.ok());
    mark(**c);
  }
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(marked(**c));  // young enough: the same connection
    // Pushes the age past 100 ms while the connection is lent: it stays usable until it is given
    // back, and the limit is applied then.
    std::this_thread::sleep_for(150ms);
  }
  // Given back past its lifetime, it was closed.
  EXPECT_EQ(pool->size(), 0U);
  auto c = pool->acquire();
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(marked(**c));
}

TEST_F(SqlcipherPool, FailedConnectIsReportedAndFreesTheSlot) {
  { ASSERT_TRUE(open_pool(connect())->acquire().ok()); }
  auto pool = open_pool(connect("'another key'"), quick());
  // Tried twice because a failure that kept its slot would leave this pool of one full, and the
  // second attempt would time out instead of reporting the key error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto c = pool->acquire();
    ASSERT_FALSE(c.ok());
    EXPECT_THAT(c.error(), HasSubstr("file is not a database"));
    EXPECT_EQ(pool->size(), 0U);
  }
}

TEST_F(SqlcipherPool, CloseWaitsForLentConnectionsAndRefusesNewCallers) {
  auto pool = open_pool(connect(), quick());
  auto held = pool->acquire();
  ASSERT_TRUE(held.ok());
  std::atomic<bool> returned{false};
  // returned is set before the handle is released, so finding it true after close proves that
  // close waited. Set afterwards, it could still be false when close comes back.
  std::thread holder([&, c = std::move(*held)]() mutable {
    std::this_thread::sleep_for(100ms);
    returned = true;
    { auto release = std::move(c); }
  });
  pool->close();
  EXPECT_TRUE(returned);
  holder.join();
  EXPECT_EQ(pool->size(), 0U);
  auto after = pool->acquire();
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), qbh::sqlcipher::kPoolClosed);
}

TEST_F(SqlcipherPool, TransactionLeftOpenIsRolledBackOnReturn) {
  auto pool = open_pool(connect(), quick());
  {
    auto c = pool->acquire();
    ASSERT_TRUE((*c)->execute_script("CREATE TABLE t (v INTEGER)").ok());
    // BEGIN is sent as plain SQL with no commit, so the connection goes back to the pool in the
    // middle of a transaction.
    ASSERT_TRUE((*c)->execute_script("BEGIN; INSERT INTO t VALUES (1)").ok());
  }
  auto c = pool->acquire();
  ASSERT_TRUE(c.ok());
  auto count = (*c)->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(*count->integer(0), 0);
  // SQLite refuses BEGIN inside an open transaction, so this succeeds only if none was left over.
  EXPECT_TRUE((*c)->execute_script("BEGIN; COMMIT").ok());
}

}  // namespace
