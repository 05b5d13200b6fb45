#pragma once
// An optional value behind its own lock: the building block of the managed state objects.
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

namespace qbh {

// `Mutex` is std::mutex for slots only held to copy or swap, std::timed_mutex for slots a task may
// hold across its waits (others then only try it).
template <typename T, typename Mutex = std::mutex>
class Slot {
 public:
  using Lock = std::unique_lock<Mutex>;

  // Holds the slot for a longer section; the caller works on value() while holding the lock.
  Lock lock() const { return Lock(mutex_); }
  Lock try_lock() const { return Lock(mutex_, std::try_to_lock); }
  // Waits at most `wait` for a timed slot; the lock owns nothing when the wait ran out.
  template <typename Rep, typename Period>
  Lock try_lock_for(const std::chrono::duration<Rep, Period>& wait) const {
    return Lock(mutex_, wait);
  }
  std::optional<T>& value(const Lock&) { return value_; }
  const std::optional<T>& value(const Lock&) const { return value_; }

  std::optional<T> take() {
    Lock held(mutex_);
    return std::exchange(value_, std::nullopt);
  }
  void put(T value) {
    Lock held(mutex_);
    value_ = std::move(value);
  }
  void clear() {
    Lock held(mutex_);
    value_.reset();
  }
  std::optional<T> copy() const {
    Lock held(mutex_);
    return value_;
  }
  bool has_value() const {
    Lock held(mutex_);
    return value_.has_value();
  }

 private:
  mutable Mutex mutex_;
  std::optional<T> value_;
};

}  // namespace qbh
