#pragma once
// A value shared by several holders behind a reader-writer lock: readers copy it out and let go at
// once, so no lock is held across a database or network call.
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qbh {

template <typename T>
class SharedCell {
 public:
  explicit SharedCell(T value = T{}) : value_(std::move(value)) {}
  SharedCell(const SharedCell&) = delete;
  SharedCell& operator=(const SharedCell&) = delete;

  T read() const {
    const std::shared_lock held(mutex_);
    return value_;
  }
  void write(T value) {
    const std::unique_lock held(mutex_);
    value_ = std::move(value);
  }
  // Runs `writer` on the value under the write lock, for a few fields changed together while other
  // writers of the whole value wait.
  template <typename Writer>
  void change(Writer&& writer) {
    const std::unique_lock held(mutex_);
    writer(value_);
  }
  // Runs `reader` on the value under the read lock, for a few fields of a large value.
  template <typename Reader>
  auto with(Reader&& reader) const {
    const std::shared_lock held(mutex_);
    return reader(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

}  // namespace qbh
