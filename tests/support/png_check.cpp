/*
 * Decodes 8-bit, non-interlaced PNG files into plain pixel bytes and tells whether an image is one
 * flat colour. decode() checks the signature, walks the chunks with their checksums, gathers the
 * compressed data, inflates it into a buffer of the exact size the header implies, and undoes the
 * row filters. inspect() runs decode() and keeps only the size and the blank flag. Each stage
 * relies on the checks before it: the header limits bound the allocation, and the exact inflated
 * size lets the filter step index without further tests.
 */
#include "support/png_check.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace qbh::testing::png {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkOverhead = 12;  // length, type, checksum
constexpr std::size_t kHeaderLength = 13;
// PNG's own limit for a chunk. It also keeps length + 4, used for the checksum, within 32 bits.
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFU;
// A screenshot is a few megabytes; bounds keep a hostile header from asking for gigabytes.
constexpr std::uint32_t kMaxDimension = 16'384;
// The dimension limit alone is not enough: 16384 x 16384 with four channels would need about 1
// GiB.
constexpr std::uint64_t kMaxRawBytes = 256ULL * 1024 * 1024;
constexpr unsigned kSupportedDepth = 8;

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Each byte is widened before the shift, so a top byte of 0x80 or more does not shift into the
// sign bit of an int. The bytes 00 00 01 2C give 300.
std::uint32_t read_be32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24U) | (std::uint32_t{bytes[1]} << 16U) | (std::uint32_t{bytes[2]} << 8U) |
         std::uint32_t{bytes[3]};
}

// Channels per colour type; 0 for types we do not read.
unsigned channels_of(std::uint8_t colour_type) {
  switch (colour_type) {
    case 0: return 1;
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 0;
};

Result<Header> read_header(std::span<const std::uint8_t> data) {
  // Everything below indexes up to data[12], so the length is settled first.
  if (data.size() != kHeaderLength) return make_error("IHDR has {} bytes instead of {}", data.size(), kHeaderLength);
  Header header;
  header.width = read_be32(data.data());
  header.height = read_be32(data.data() + 4);
  const unsigned depth = data[8];
  const std::uint8_t colour_type = data[9];
  // Zero sizes are refused here, so later code can count on at least one row with at least one
  // byte.
  if (header.width == 0 || header.height == 0) return make_error("empty image {}x{}", header.width, header.height);
  if (header.width > kMaxDimension || header.height > kMaxDimension) {
    return make_error("image {}x{} is larger than {} in a dimension", header.width, header.height, kMaxDimension);
  }
  if (colour_type == 3) return make_error("palette images are not supported");
  header.channels = channels_of(colour_type);
  if (header.channels == 0) return make_error("unknown colour type {}", colour_type);
  if (depth != kSupportedDepth) return make_error("bit depth {} is not supported", depth);
  if (data[10] != 0) return make_error("unknown compression method {}", data[10]);
  if (data[11] != 0) return make_error("unknown filter method {}", data[11]);
  if (data[12] != 0) return make_error("interlaced images are not supported");
  return header;
}

// Owns one zlib stream for one run(): the stream is not reset afterwards, so each image needs a
// new object.
class Inflater {
 public:
  Inflater() { ready_ = inflateInit(&stream_) == Z_OK; }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates all of `in` into exactly `out`: a stream longer or shorter than `out` is an error.
  Result<void> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (!ready_) return make_error("cannot set up zlib");
    // zlib counts in unsigned int, and a larger size would be cut off by the casts below.
    if (in.size() > UINT_MAX || out.size() > UINT_MAX) return make_error("image data too large");
    stream_.next_in = const_cast<Bytef*>(in.data());  // zlib's API is not const-correct; it only reads
    stream_.avail_in = static_cast<uInt>(in.size());
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size());
    // One call with Z_FINISH is enough, because the whole input and the whole output buffer are
    // given at once.
    const int code = inflate(&stream_, Z_FINISH);
    if (code == Z_STREAM_END) {
      if (stream_.avail_out != 0) return make_error("image data ends {} bytes early", stream_.avail_out);
      return success();
    }
    // Both codes mean that the stream's end was not reached. Whether output space is left decides
    // which error is reported.
    if (code == Z_BUF_ERROR || code == Z_OK) {
      if (stream_.avail_out == 0) return make_error("image data is longer than the image");
      return make_error("image data is truncated");
    }
    return make_error("corrupt image data: {}", stream_.msg != nullptr ? stream_.msg : "zlib error");
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// Picks the neighbour closest to left + up - up_left. With 10, 20 and 12 the estimate is 18, the
// distances are 8, 2 and 6, and the result is 20. Ties go to left, then up, as PNG prescribes;
// another order would corrupt pixels. The arithmetic is in int because the estimate can be
// negative or above 255.
std::uint8_t paeth(int left, int up, int up_left) {
  const int estimate = left + up - up_left;
  const int to_left = std::abs(estimate - left);
  const int to_up = std::abs(estimate - up);
  const int to_up_left = std::abs(estimate - up_left);
  if (to_left <= to_up && to_left <= to_up_left) return static_cast<std::uint8_t>(left);
  if (to_up <= to_up_left) return static_cast<std::uint8_t>(up);
  return static_cast<std::uint8_t>(up_left);
}

// Undoes each row's filter; `raw` holds a filter byte before every row.
Result<std::vector<std::uint8_t>> unfilter(const std::vector<std::uint8_t>& raw, const Header& header) {
  // A row takes `stride` bytes in `pixels` but one more in `raw`. For two RGB pixels the stride is
  // 6, and the filter bytes sit at 0, 7 and 14.
  const std::size_t stride = std::size_t{header.width} * header.channels;
  const std::size_t bpp = header.channels;
  std::vector<std::uint8_t> pixels(stride * header.height);
  for (std::size_t row = 0; row < header.height; ++row) {
    const std::uint8_t filter = raw[row * (stride + 1)];
    const std::uint8_t* in = raw.data() + row * (stride + 1) + 1;
    std::uint8_t* out = pixels.data() + row * stride;
    const std::uint8_t* above = row > 0 ? out - stride : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      // Neighbours come from `out`, since filters predict from restored bytes and not from
      // filtered ones. Those outside the image count as 0.
      const int left = i >= bpp ? out[i - bpp] : 0;
      const int up = above != nullptr ? above[i] : 0;
      const int up_left = above != nullptr && i >= bpp ? above[i - bpp] : 0;
      int predicted = 0;
      switch (filter) {
        case kNone: predicted = 0; break;
        case kSub: predicted = left; break;
        case kUp: predicted = up; break;
        // The sum is taken in int: 200 and 100 give 150, where a sum wrapped to a byte would give
        // 22.
        case kAverage: predicted = (left + up) / 2; break;
        case kPaeth: predicted = paeth(left, up, up_left); break;
        default: return make_error("row {} has unknown filter type {}", row, filter);
      }
      // The cast wraps modulo 256, as the filters require: 250 plus a prediction of 10 gives 4.
      out[i] = static_cast<std::uint8_t>(in[i] + predicted);
    }
  }
  return pixels;
}

}  // namespace

Result<Image> decode(std::span<const std::uint8_t> file) {
  if (file.size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), file.begin())) {
    return make_error("not a PNG file");
  }
  std::optional<Header> header;
  std::vector<std::uint8_t> compressed;
  bool ended = false;
  std::size_t at = kSignature.size();
  while (!ended) {
    // `at` never passes the file's size, so the subtraction cannot wrap. A file that stops before
    // IEND ends up here.
    if (file.size() - at < kChunkOverhead) return make_error("truncated chunk at byte {}", at);
    const std::uint32_t length = read_be32(file.data() + at);
    // Compares with what remains instead of adding `length` to `at`, so a huge length cannot
    // overflow.
    if (length > kMaxChunkLength || file.size() - at - kChunkOverhead < length) {
      return make_error("chunk at byte {} runs past the end", at);
    }
    const std::uint8_t* type_and_data = file.data() + at + 4;
    const std::string_view type(reinterpret_cast<const char*>(type_and_data), 4);
    const std::span<const std::uint8_t> data(type_and_data + 4, length);
    const std::uint32_t stored_crc = read_be32(type_and_data + 4 + length);
    // The checksum covers the type and the data, but not the length field.
    if (crc32(0L, type_and_data, static_cast<uInt>(length + 4)) != stored_crc) {
      return make_error("chunk {} has a bad checksum", type);
    }
    at += kChunkOverhead + length;

    if (!header && type != "IHDR") return make_error("the first chunk is {}, not IHDR", type);
    // PLTE is passed over, since no supported colour type needs it. Bit 0x20 of the first letter
    // is set in lower case, which marks an optional chunk: tEXt is skipped, while an unknown
    // upper-case type is an error.
    if (type == "IHDR") {
      if (header) return make_error("a second IHDR chunk");
      auto read = read_header(data);
      if (!read) return std::move(read).take_error();
      header = *read;
    } else if (type == "IDAT") {
      // The chunks are pieces of one zlib stream, cut at arbitrary places, so they are joined
      // before inflating.
      compressed.insert(compressed.end(), data.begin(), data.end());
    } else if (type == "IEND") {
      ended = true;
    } else if (type != "PLTE" && (type[0] & 0x20) == 0) {
      // A critical chunk we do not know changes how the image reads; guessing would be wrong.
      return make_error("unknown critical chunk {}", type);
    }
  }
  // The header is set by now: the loop ends without an error only at IEND, and the first chunk had
  // to be IHDR.
  if (compressed.empty()) return make_error("no image data");

  // One filter byte is added per row: 300 x 200 in RGBA takes (1200 + 1) * 200 = 240200 bytes. The
  // product is formed in 64 bits and checked before anything is allocated.
  const std::uint64_t raw_size = (std::uint64_t{header->width} * header->channels + 1) * header->height;
  if (raw_size > kMaxRawBytes) return make_error("image needs {} bytes, more than {}", raw_size, kMaxRawBytes);
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(raw_size));
  Inflater inflater;
  auto inflated = inflater.run(compressed, raw);
  if (!inflated) return std::move(inflated).take_error();
  auto pixels = unfilter(raw, *header);
  if (!pixels) return std::move(pixels).take_error();
  return Image{header->width, header->height, header->channels, std::move(*pixels)};
}

// Compares each pixel with the first one exactly, so one differing channel value, alpha included,
// makes the image not blank. An empty or single-pixel image counts as blank.
bool is_blank(const Image& image) {
  const std::size_t size = image.channels;
  // Zero channels must be caught here, because the loop below advances by that number and would
  // not move.
  if (size == 0 || image.pixels.size() <= size) return true;
  const auto first = image.pixels.begin();
  for (auto pixel = first + static_cast<std::ptrdiff_t>(size); pixel + static_cast<std::ptrdiff_t>(size) <= image.pixels.end();
       pixel += static_cast<std::ptrdiff_t>(size)) {
    if (!std::equal(first, first + static_cast<std::ptrdiff_t>(size), pixel)) return false;
  }
  return true;
}

Result<Summary> inspect(std::span<const std::uint8_t> file) {
  auto image = decode(file);
  if (!image) return std::move(image).take_error();
  return Summary{image->width, image->height, is_blank(*image)};
}

}  // namespace qbh::testing::png
