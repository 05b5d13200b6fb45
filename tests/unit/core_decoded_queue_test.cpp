/*
 * Checks a bounded queue that carries decoded items from a decoder thread to a writer. In each
 * test a second thread pushes while the test's own thread takes batches or closes the queue. A
 * push waits while the queue is too full and returns false once it is closed, and an archive_end
 * item marks the end of the stream.
 */
#include "core/decoded_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace qbh {
namespace {

using safe_extract::Decoded;
using safe_extract::DecodedQueue;
using safe_extract::DecodedQueueLimits;

Decoded data(std::string bytes) {
  Decoded item;
  item.kind = Decoded::Kind::data;
  item.bytes = std::move(bytes);
  return item;
}

// Relies on a default Decoded having the kind archive_end; the reading loops stop only on that
// kind.
Decoded archive_end() { return Decoded{}; }

// With no overhead per item, only the bytes count towards the 4096 bound, which keeps the sums in
// these tests exact.
constexpr DecodedQueueLimits kSmall{.held_bytes = 4096, .batch_bytes = 1024, .batch_items = 4, .item_overhead_bytes = 0};

// Everything arrives once, in order, though the bound is far smaller than the stream.
TEST(DecodedQueue, TheWholeStreamArrivesInOrderThroughASmallBound) {
  DecodedQueue queue(kSmall);
  constexpr int kItems = 2000;
  std::thread decoder([&queue] {
    // Sizes run from 100 to 999 filler bytes plus the digits: index 950 gives 150 bytes of filler
    // and then "950".
    for (int index = 0; index < kItems; ++index) ASSERT_TRUE(queue.push(data(std::string(100 + index % 900, 'x') + std::to_string(index))));
    ASSERT_TRUE(queue.push(archive_end()));
  });
  std::vector<std::string> received;
  std::deque<Decoded> batch;
  bool ended = false;
  while (!ended && queue.take(batch)) {
    for (auto& item : batch) {
      if (item.kind == Decoded::Kind::archive_end) {
        ended = true;
        break;
      }
      received.push_back(std::move(item.bytes));
    }
    batch.clear();
  }
  decoder.join();
  ASSERT_TRUE(ended);
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kItems));
  for (int index = 0; index < kItems; ++index) {
    // The "x" in front keeps item 11 from passing as item 1.
    EXPECT_TRUE(received[static_cast<std::size_t>(index)].ends_with("x" + std::to_string(index))) << index;
  }
}

// The decoder waits once the bound is reached, and a writer that gives up releases it.
TEST(DecodedQueue, AFullQueueHoldsTheDecoderUntilTakenOrClosed) {
  struct Case {
    std::string name;
    bool close;  // the writer closes instead of taking
  };
  for (const auto& test : {Case{"taken", false}, Case{"closed", true}}) {
    SCOPED_TRACE(test.name);
    DecodedQueue queue(kSmall);
    // 4000 bytes fit under 4096, but 200 more would make 4200, so the second push has to wait.
    ASSERT_TRUE(queue.push(data(std::string(4000, 'a'))));
    std::atomic<int> outcome{-1};  // -1 while waiting, then the result of the push
    std::thread decoder([&] { outcome = queue.push(data(std::string(200, 'b'))) ? 1 : 0; });
    // Gives a push that wrongly does not wait the time to finish and change outcome.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(outcome.load(), -1) << "the push beyond the bound waits";
    std::deque<Decoded> batch;
    if (test.close) {
      queue.close();
    } else {
      ASSERT_TRUE(queue.take(batch));
      EXPECT_EQ(batch.size(), 1U);
    }
    decoder.join();
    EXPECT_EQ(outcome.load(), test.close ? 0 : 1);
    if (test.close) {
      EXPECT_FALSE(queue.push(archive_end())) << "nothing goes in once closed";
    }
  }
}

// An item larger than the whole bound still passes through an empty queue.
TEST(DecodedQueue, AnItemLargerThanTheBoundPassesAlone) {
  DecodedQueue queue(kSmall);
  std::thread decoder([&queue] {
    ASSERT_TRUE(queue.push(data(std::string(100'000, 'z'))));
    ASSERT_TRUE(queue.push(archive_end()));
  });
  std::deque<Decoded> all;
  // The two items may come in one batch or in two, so batches are gathered until the end marker is
  // last.
  while (all.empty() || all.back().kind != Decoded::Kind::archive_end) {
    std::deque<Decoded> batch;
    ASSERT_TRUE(queue.take(batch));
    for (auto& item : batch) all.push_back(std::move(item));
  }
  decoder.join();
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all.front().bytes.size(), 100'000U);
}

}  // namespace
}  // namespace qbh
