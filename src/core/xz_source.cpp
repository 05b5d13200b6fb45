/*
 * Decodes an xz file on a background thread and hands the output to one reader through a ring of
 * four blocks of 1 MiB. The thread waits for a free slot, fills it, publishes its size and at last
 * reports the end or a failure; next() takes the blocks in the same order and gives each back on
 * the following call. The mutex guards counters, sizes and flags, while block contents are used
 * outside it, since the counters keep both sides on different slots.
 */
#include "core/xz_source.hpp"

#include "core/os_error.hpp"

#include <fmt/format.h>
#include <lzma.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace qbh::safe_extract {

namespace {

constexpr std::array<unsigned char, 6> kXzMagic = {0xFD, '7', 'z', 'X', 'Z', 0x00};
// Blocks large enough that the reader rarely waits on a hand-over, few enough to stay a few MiB.
constexpr std::size_t kBlockBytes = 1024U * 1024U;
constexpr std::size_t kRingBlocks = 4;
constexpr std::size_t kInputBytes = 128U * 1024U;

std::string lzma_message(lzma_ret code) {
  switch (code) {
    case LZMA_MEM_ERROR:
      return "xz: out of memory";
    case LZMA_FORMAT_ERROR:
      return "xz: not in the xz format";
    case LZMA_OPTIONS_ERROR:
      return "xz: unsupported compression options";
    case LZMA_DATA_ERROR:
      return "xz: compressed data is corrupt";
    case LZMA_BUF_ERROR:
      return "xz: unexpected end of input";
    default:
      return fmt::format("xz: decoder error {}", static_cast<int>(code));
  }
}

// Owns the decoder's memory, so each early return in decompress() releases it.
class LzmaStream {
 public:
  LzmaStream() = default;
  ~LzmaStream() { lzma_end(&stream_); }
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;
  lzma_stream* get() { return &stream_; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

bool starts_as_xz(int fd) {
  std::array<unsigned char, kXzMagic.size()> head{};
  ssize_t got = -1;
  do {
    // Reads at offset 0 without moving the descriptor's position, so a later XzSource still starts
    // where the caller left it. A file shorter than six bytes gives a short read and counts as not
    // xz.
    got = ::pread(fd, head.data(), head.size(), 0);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(head.size()) && head == kXzMagic;
}

XzSource::XzSource(int fd) : blocks_(kRingBlocks, std::string(kBlockBytes, '\0')), sizes_(kRingBlocks, 0) {
  // Started in the body, once the members the thread uses have been initialised.
  thread_ = std::thread([this, fd] { decompress(fd); });
}

XzSource::~XzSource() {
  {
    const std::lock_guard held(mutex_);
    // Set under the mutex, so a thread about to wait can't miss it. The join then keeps the ring
    // alive until the thread has left it, which may take the rest of the block being decoded.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool XzSource::wait_for_room(std::size_t produced) {
  std::unique_lock lock(mutex_);
  // With 4 blocks produced and none released, the next one would land in slot 0, which the reader
  // may still hold, so the thread waits.
  changed_.wait(lock, [&] { return stopping_ || produced - released_ < kRingBlocks; });
  return !stopping_;
}

void XzSource::publish(std::size_t size) {
  {
    const std::lock_guard held(mutex_);
    sizes_[produced_ % kRingBlocks] = size;
    ++produced_;
  }
  changed_.notify_all();
}

void XzSource::finish(std::optional<std::string> failure) {
  {
    const std::lock_guard held(mutex_);
    thread_error_ = std::move(failure);
    ended_ = true;
  }
  changed_.notify_all();
}

void XzSource::decompress(int fd) {
  LzmaStream stream;
  // Concatenated streams are read as one, as xz itself reads them.
  if (const lzma_ret ready = lzma_stream_decoder(stream.get(), UINT64_MAX, LZMA_CONCATENATED); ready != LZMA_OK) {
    return finish(lzma_message(ready));
  }
  std::vector<std::uint8_t> input(kInputBytes);
  lzma_stream* xz = stream.get();
  bool input_ended = false;
  for (std::size_t produced = 0;; ++produced) {
    if (!wait_for_room(produced)) return finish(std::nullopt);
    std::string& block = blocks_[produced % kRingBlocks];  // only this thread writes it until published
    xz->next_out = reinterpret_cast<std::uint8_t*>(block.data());
    xz->avail_out = block.size();
    lzma_ret status = LZMA_OK;
    while (xz->avail_out > 0 && status == LZMA_OK) {
      // Input is refilled only once it is used up. A read of 0 bytes marks the end, and from then
      // on LZMA_FINISH tells the decoder that no further stream follows; without it concatenated
      // decoding would not report LZMA_STREAM_END.
      if (xz->avail_in == 0 && !input_ended) {
        ssize_t got = -1;
        do {
          got = ::read(fd, input.data(), input.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0) return finish(fmt::format("xz: {}", os_error_text(errno)));
        xz->next_in = input.data();
        xz->avail_in = static_cast<std::size_t>(got);
        input_ended = got == 0;
      }
      status = lzma_code(xz, input_ended ? LZMA_FINISH : LZMA_RUN);
    }
    const std::size_t filled = block.size() - xz->avail_out;
    // Published before the status is looked at, so bytes decoded ahead of an error or the end
    // still reach the reader.
    if (filled > 0) publish(filled);
    if (status == LZMA_STREAM_END) return finish(std::nullopt);
    if (status != LZMA_OK) return finish(lzma_message(status));
  }
}

std::string_view XzSource::next() {
  std::unique_lock lock(mutex_);
  // The block handed out last time is released only now, which is what keeps its view valid
  // between calls.
  if (holding_) {
    holding_ = false;
    ++released_;
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return released_ < produced_ || ended_; });
  // Remaining blocks go out before the end is reported, even if `ended_` is already set. The error
  // is then copied to `error_`, which the thread never touches, so error() needs no lock.
  if (released_ < produced_) {
    holding_ = true;
    const std::size_t slot = released_ % kRingBlocks;
    return {blocks_[slot].data(), sizes_[slot]};
  }
  error_ = thread_error_;
  return {};
}

}  // namespace qbh::safe_extract
