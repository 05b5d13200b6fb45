/*
 * Passes items between two threads through one deque under one mutex: push waits on room_, take
 * waits on ready_. held_ sums the cost of the queued items and returns to zero when take swaps the
 * deque out. After close, push refuses and take still drains what is left.
 */
#include "core/decoded_queue.hpp"

#include <archive_entry.h>

#include <utility>

namespace qbh::safe_extract {

void EntryDeleter::operator()(archive_entry* entry) const { archive_entry_free(entry); }

DecodedQueue::DecodedQueue(DecodedQueueLimits limits) : limits_(limits) {}

bool DecodedQueue::batch_ready() const {
  if (items_.empty()) return false;
  return ended_ || waiting_ || held_ >= limits_.batch_bytes || items_.size() >= limits_.batch_items;
}

bool DecodedQueue::push(Decoded item) {
  const std::size_t cost = item.bytes.size() + limits_.item_overhead_bytes;
  const bool last = item.kind == Decoded::Kind::failure || item.kind == Decoded::Kind::archive_end;
  std::unique_lock lock(mutex_);
  // Without the held_ > 0 test, an item costing more than the whole bound would wait forever.
  if (!closed_ && held_ > 0 && held_ + cost > limits_.held_bytes) {
    // Makes any queued items count as a batch, so the two threads can't both sleep.
    waiting_ = true;
    ready_.notify_one();
    room_.wait(lock, [&] { return closed_ || held_ == 0 || held_ + cost <= limits_.held_bytes; });
    waiting_ = false;
  }
  if (closed_) return false;
  held_ += cost;
  items_.push_back(std::move(item));
  ended_ = ended_ || last;
  const bool wake = batch_ready();
  lock.unlock();
  if (wake) ready_.notify_one();
  return true;
}

bool DecodedQueue::take(std::deque<Decoded>& batch) {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || batch_ready(); });
  if (items_.empty()) return false;
  batch.swap(items_);
  held_ = 0;
  lock.unlock();
  room_.notify_one();
  return true;
}

void DecodedQueue::close() {
  {
    const std::lock_guard held(mutex_);
    closed_ = true;
  }
  closed_flag_.store(true, std::memory_order_relaxed);
  room_.notify_all();
  ready_.notify_all();
}

}  // namespace qbh::safe_extract
