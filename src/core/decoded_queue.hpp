#pragma once
// The hand-over between extraction's decoding thread and its writing thread: decoded entries and
// their data in archive order, bounded by the bytes held, so the decoder works ahead of the disk
// without holding more than a few megabytes. The writer takes items in batches, so the two threads
// wake each other about once per batch rather than once per item.
#include "core/safe_extract.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

struct archive_entry;

namespace qbh::safe_extract {

struct EntryDeleter {
  void operator()(archive_entry* entry) const;
};
using OwnedEntry = std::unique_ptr<archive_entry, EntryDeleter>;

struct Decoded {
  enum class Kind {
    header,       // an entry to create: `entry` (names placed already) and `described`
    data,         // a piece of the current entry's content at `offset`
    entry_end,    // the current entry is complete
    failure,      // the decoding stopped with `failure`; nothing follows
    archive_end,  // every entry was handed over; nothing follows
  };
  Kind kind = Kind::archive_end;
  OwnedEntry entry;
  Entry described;
  std::string bytes;
  std::int64_t offset = 0;
  Failure failure;
};

struct DecodedQueueLimits {
  // What the queue may hold before the decoder waits; the writer holds at most as much again.
  std::size_t held_bytes = 8U * 1024U * 1024U;
  // The writer is woken once this much is waiting (or the decoder waits, or the stream ended).
  std::size_t batch_bytes = 256U * 1024U;
  std::size_t batch_items = 64;
  // Counted for every item on top of its data, so that a run of empty entries is bounded too.
  std::size_t item_overhead_bytes = 512;
};

class DecodedQueue {
 public:
  explicit DecodedQueue(DecodedQueueLimits limits = {});
  DecodedQueue(const DecodedQueue&) = delete;
  DecodedQueue& operator=(const DecodedQueue&) = delete;

  // Waits for room (an item larger than the whole bound still goes into an empty queue); false once
  // the queue is closed, and the item is dropped.
  bool push(Decoded item);
  // Moves every waiting item into the empty `batch`, waiting for a batch's worth; false when the
  // queue was closed with nothing left.
  bool take(std::deque<Decoded>& batch);
  // The writer is done: waiting and later pushes fail, the decoder stops.
  void close();
  // For the decoder between entries, so that it stops even while the screen skips everything.
  bool closed() const { return closed_flag_.load(std::memory_order_relaxed); }

 private:
  bool batch_ready() const;

  DecodedQueueLimits limits_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable ready_;
  std::deque<Decoded> items_;
  std::size_t held_ = 0;
  bool ended_ = false;   // a failure or the archive's end is queued
  bool waiting_ = false; // the decoder waits for room
  bool closed_ = false;
  std::atomic<bool> closed_flag_{false};
};

}  // namespace qbh::safe_extract
