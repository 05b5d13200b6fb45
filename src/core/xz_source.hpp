#pragma once
// An xz stream decompressed on a thread of its own and read back block by block, as tar reads from
// a separate xz process: libarchive's tar reading, the rules and the copies to the writer then run
// beside the decompression instead of after it on the same thread.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qbh::safe_extract {

// Whether the file starts with the xz stream header.
bool starts_as_xz(int fd);

class XzSource {
 public:
  // Decompresses `fd` from its current position; the descriptor stays the caller's and must stay open
  // until the source is gone.
  explicit XzSource(int fd);
  ~XzSource();
  XzSource(const XzSource&) = delete;
  XzSource& operator=(const XzSource&) = delete;

  // The next decompressed block, valid until the next call; empty at the end of the stream. After
  // a failure, empty with `error()` set.
  std::string_view next();
  const std::optional<std::string>& error() const { return error_; }

 private:
  void decompress(int fd);
  // Waits until the block at `slot` may be written; false once the reader is gone.
  bool wait_for_room(std::size_t produced);
  void publish(std::size_t size);
  void finish(std::optional<std::string> failure);

  std::vector<std::string> blocks_;  // a ring, written by the thread, read back in order
  std::vector<std::size_t> sizes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t produced_ = 0;   // blocks published
  std::size_t released_ = 0;   // blocks the reader is done with
  bool ended_ = false;         // nothing more will be published
  bool stopping_ = false;      // the reader is gone
  std::optional<std::string> thread_error_;
  std::optional<std::string> error_;
  bool holding_ = false;  // the reader holds block released_
  std::thread thread_;
};

}  // namespace qbh::safe_extract
