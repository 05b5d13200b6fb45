// The screenshot decoder against images we encode here with every filter type, and against broken files.
#include "support/png_check.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace qbh::testing::png {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Colour type codes as they stand in the IHDR chunk. kPalette is here only to build a file the
// decoder must refuse, so channels_of has no case for it.
constexpr std::uint8_t kGrey = 0;
constexpr std::uint8_t kRgb = 2;
constexpr std::uint8_t kPalette = 3;
constexpr std::uint8_t kGreyAlpha = 4;
constexpr std::uint8_t kRgba = 6;
// Filter types run from 0 to 4: none, left, up, average, Paeth. That makes 5 the first invalid
// type, which the refusal test uses.
constexpr int kFilterCount = 5;
// Odd sizes, so a stride or bytes-per-pixel mistake shows.
constexpr std::uint32_t kWidth = 7;
// Five rows also let the mixed plan in filter_plans use each of the five filters once.
constexpr std::uint32_t kHeight = 5;

// Most significant byte first, the order PNG uses for its integers: 100000 (0x000186A0) becomes 00
// 01 86 A0.
void put_be32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length field counts the data only, while the checksum covers type and data but not the
// length. A chunk is therefore 12 bytes longer than its data, and IEND is exactly 12 bytes.
Bytes chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // Over type and data in one buffer: zlib answers its initial value for a null buffer.
  const auto crc = crc32(0L, out.data() + 4, static_cast<uInt>(out.size() - 4));
  put_be32(out, static_cast<std::uint32_t>(crc));
  return out;
}

// The data is always 13 bytes, so the whole chunk is 25; the refusal test relies on that for a
// byte offset. Nothing is checked here, so callers can also build headers that must be refused.
Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t colour, std::uint8_t depth = 8,
           std::uint8_t interlace = 0) {
  Bytes data;
  put_be32(data, width);
  put_be32(data, height);
  // The two fixed zeros are the compression and filter methods, which sit between colour type and
  // interlace.
  data.insert(data.end(), {depth, colour, 0, 0, interlace});
  return chunk("IHDR", data);
}

unsigned channels_of(std::uint8_t colour) {
  switch (colour) {
    case kGrey: return 1;
    case kGreyAlpha: return 2;
    case kRgb: return 3;
    default: return 4;
  }
}

// Predicts from left (a), up (b) and upper left (c), taking the one nearest to a + b - c. Ties go
// to a, then b, then c, and both sides must agree on that order. With a=30, b=0, c=20, p is 10 and
// the distances are 20, 10, 10, so b wins and the result is 0; preferring c would give 20. The
// arithmetic is in int because p can fall below 0 or above 255.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The encoder's side of the filters: row r uses filters[r % filters.size()].
Bytes filter_rows(const Bytes& pixels, std::uint32_t width, std::uint32_t height, unsigned channels,
                  const std::vector<int>& filters) {
  // Pixel bytes per row, without the filter byte. An RGB row here has 21 bytes and takes 22 in the
  // result, so five rows give 110.
  const std::size_t stride = std::size_t{width} * channels;
  Bytes raw;
  for (std::size_t row = 0; row < height; ++row) {
    const int filter = filters[row % filters.size()];
    raw.push_back(static_cast<std::uint8_t>(filter));
    const std::uint8_t* cur = pixels.data() + row * stride;
    // The first row has nothing above it, so b and c count as 0 there. Paeth then always picks a
    // and acts like the left filter.
    const std::uint8_t* up = row > 0 ? cur - stride : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      // The left neighbour is the same channel of the previous pixel, a whole pixel back rather
      // than one byte. In the first pixel of a row it counts as 0.
      const int a = i >= channels ? cur[i - channels] : 0;
      const int b = up != nullptr ? up[i] : 0;
      const int c = up != nullptr && i >= channels ? up[i - channels] : 0;
      int predicted = 0;
      if (filter == 1) predicted = a;
      if (filter == 2) predicted = b;
      // The sum is taken in int, so it can't wrap at 256: 200 and 100 average to 150.
      if (filter == 3) predicted = (a + b) / 2;
      if (filter == 4) predicted = paeth(a, b, c);
      // The difference is kept modulo 256: 5 - 10 is stored as 251, and adding 10 back gives 261,
      // which is 5 again. Prediction reads the original pixels, which equal what a decoder has
      // restored by then.
      raw.push_back(static_cast<std::uint8_t>(cur[i] - predicted));
    }
  }
  return raw;
}

Bytes deflate(const Bytes& raw) {
  // Passed to compress2 as the buffer's capacity and set by it to the real length, hence the
  // resize afterwards.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION), Z_OK);
  out.resize(size);
  return out;
}

// Returns a changed copy of the same length; an index past the end changes nothing.
Bytes with_byte(const Bytes& bytes, std::size_t index, std::uint8_t value) {
  Bytes out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) out.push_back(i == index ? value : bytes[i]);
  return out;
}

Bytes signature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

Bytes join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A whole file; the image data is split over `idat_parts` chunks, as encoders do for big images.
Bytes encode(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::uint8_t colour,
             const std::vector<int>& filters, std::size_t idat_parts = 1) {
  const Bytes compressed = deflate(filter_rows(pixels, width, height, channels_of(colour), filters));
  Bytes out = join({signature(), ihdr(width, height, colour)});
  // Rounded up, so no more than idat_parts chunks result: 100 bytes in 3 parts give 34, 34 and 32.
  // idat_parts must be at least 1.
  const std::size_t part = (compressed.size() + idat_parts - 1) / idat_parts;
  for (std::size_t at = 0; at < compressed.size(); at += part) {
    const auto end = compressed.begin() + static_cast<std::ptrdiff_t>(std::min(compressed.size(), at + part));
    out = join({out, chunk("IDAT", Bytes(compressed.begin() + static_cast<std::ptrdiff_t>(at), end))});
  }
  return join({out, chunk("IEND", {})});
}

// Pixels that differ from their neighbours in every channel, so each predictor matters. With `levels`
// the values come from a few steps only, which makes Paeth's tie-breaks frequent.
Bytes varied_pixels(std::uint32_t width, std::uint32_t height, unsigned channels, unsigned levels = 0) {
  constexpr unsigned kStep = 10;
  Bytes pixels(std::size_t{width} * height * channels);
  // A fixed seed gives the same pixels on every run, so a failure can be repeated.
  std::uint32_t state = 12345;
  for (auto& byte : pixels) {
    state = state * 1103515245U + 12345U;
    // The high bits are used because the low bits of such a generator repeat after short periods.
    const auto noise = state >> 16U;
    // Four levels give only 0, 10, 20 and 30. More than 26 levels would pass 255 and wrap.
    byte = static_cast<std::uint8_t>(levels == 0 ? noise : (noise % levels) * kStep);
  }
  return pixels;
}

// The length of `colour` sets the channel count, so it must match the colour type later given to
// encode.
Bytes uniform_pixels(std::uint32_t width, std::uint32_t height, const Bytes& colour) {
  Bytes pixels;
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) pixels.insert(pixels.end(), colour.begin(), colour.end());
  return pixels;
}

std::vector<std::vector<int>> filter_plans() {
  std::vector<std::vector<int>> plans;
  for (int filter = 0; filter < kFilterCount; ++filter) plans.push_back({filter});
  plans.push_back({4, 3, 2, 1, 0});  // every filter in one image, each row on top of a differently filtered one
  return plans;
}

// A round trip over 48 images: four colour types, two kinds of pixels and six filter plans. The
// small odd sizes keep this cheap.
TEST(PngCheck, DecodesEveryColourTypeAndFilterExactly) {
  constexpr unsigned kFewLevels = 4;
  for (const std::uint8_t colour : {kGrey, kGreyAlpha, kRgb, kRgba}) {
    for (const unsigned levels : {0U, kFewLevels}) {
      const Bytes pixels = varied_pixels(kWidth, kHeight, channels_of(colour), levels);
      for (const auto& plan : filter_plans()) {
        SCOPED_TRACE(::testing::Message() << "colour type " << int{colour} << ", levels " << levels
                                          << ", first filter " << plan.front() << ", filters " << plan.size());
        auto image = decode(encode(pixels, kWidth, kHeight, colour, plan));
        // Stops the test before a failed result is dereferenced below.
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, kWidth);
        EXPECT_EQ(image->height, kHeight);
        EXPECT_EQ(image->channels, channels_of(colour));
        EXPECT_EQ(image->pixels, pixels);
        EXPECT_FALSE(is_blank(*image));
      }
    }
  }
}

// The cuts fall anywhere in the one zlib stream, so the parts can't be inflated separately.
TEST(PngCheck, ImageDataSplitOverChunksIsJoined) {
  const Bytes pixels = varied_pixels(kWidth, kHeight, 4);
  auto image = decode(encode(pixels, kWidth, kHeight, kRgba, {4}, 3));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->pixels, pixels);
}

// The differing pixel is the very last one, so a scan that stops early would call the image blank.
// Running every filter plan shows that the answer depends on the decoded pixels, not on the
// filtered bytes.
TEST(PngCheck, BlankOnlyWhenEveryPixelMatches) {
  struct Case {
    const char* name;
    std::uint8_t colour;
    Bytes base;
    std::optional<Bytes> last_pixel;  // replaces the bottom-right pixel
    bool blank;
  };
  const std::vector<Case> cases = {
      {"uniform RGB", kRgb, {10, 20, 30}, std::nullopt, true},
      {"uniform RGBA", kRgba, {255, 255, 255, 255}, std::nullopt, true},
      {"last pixel differs in one channel", kRgb, {10, 20, 30}, Bytes{10, 20, 31}, false},
      {"last pixel differs only in alpha", kRgba, {1, 2, 3, 255}, Bytes{1, 2, 3, 254}, false},
      {"grey with one darker pixel", kGrey, {200}, Bytes{0}, false},
  };
  for (const auto& test : cases) {
    for (const auto& plan : filter_plans()) {
      SCOPED_TRACE(::testing::Message() << test.name << ", first filter " << plan.front());
      Bytes pixels = uniform_pixels(kWidth, kHeight, test.base);
      // Overwrites the last base.size() bytes, so last_pixel must be as long as base. For RGB that
      // is bytes 102 to 104 of 105.
      if (test.last_pixel) std::copy(test.last_pixel->begin(), test.last_pixel->end(), pixels.end() - static_cast<std::ptrdiff_t>(test.base.size()));
      auto summary = inspect(encode(pixels, kWidth, kHeight, test.colour, plan));
      ASSERT_TRUE(summary) << summary.error();
      EXPECT_EQ(summary->width, kWidth);
      EXPECT_EQ(summary->height, kHeight);
      EXPECT_EQ(summary->blank, test.blank);
    }
  }
}

// Each case changes one aspect of a file that decodes, and the expected text shows it was refused
// for that reason and not another.
TEST(PngCheck, RefusesBrokenAndUnsupportedFiles) {
  const Bytes pixels = varied_pixels(kWidth, kHeight, 3);
  const Bytes raw = filter_rows(pixels, kWidth, kHeight, 3, {0});
  const Bytes idat = chunk("IDAT", deflate(raw));
  const Bytes iend = chunk("IEND", {});
  const Bytes good = join({signature(), ihdr(kWidth, kHeight, kRgb), idat, iend});
  // Without this, a fault in the shared parts could make the cases below fail to decode for the
  // wrong reason.
  ASSERT_TRUE(decode(good));

  // 8 signature bytes, 25 for IHDR and 8 for the IDAT length and type, then 2 more to pass the
  // zlib header: byte 43.
  const std::size_t idat_data_byte = signature().size() + 25 + 8 + 2;  // after the signature and IHDR
  // Flipping a bit guarantees a change whatever the byte was, while the stored checksum stays as
  // it is.
  const Bytes bad_crc = with_byte(good, idat_data_byte, static_cast<std::uint8_t>(good.at(idat_data_byte) ^ 0x01U));
  // Two rows of 22 bytes come first, so this is byte 44.
  const Bytes bad_filter = with_byte(raw, (kWidth * 3 + 1) * 2, 5);  // third row's filter byte
  // One byte short of, and below one byte beyond, the 110 the header calls for. Both are
  // compressed and checksummed anew, so only the length is wrong.
  const Bytes short_raw(raw.begin(), raw.end() - 1);
  Bytes long_raw = raw;
  long_raw.push_back(0);

  struct Case {
    const char* name;
    Bytes file;
    std::string error;  // a part of the error text
  };
  // Cases with a changed header keep the ordinary RGB data. The cut of 20 bytes removes the 12 of
  // IEND and 8 from the end of IDAT. The huge image would need 40 billion bytes of pixels.
  const std::vector<Case> cases = {
      {"empty", {}, "not a PNG file"},
      {"other signature", join({Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, ihdr(kWidth, kHeight, kRgb), idat, iend}),
       "not a PNG file"},
      {"checksum", bad_crc, "bad checksum"},
      {"cut inside a chunk", Bytes(good.begin(), good.end() - 20), "runs past the end"},
      {"no IEND", join({signature(), ihdr(kWidth, kHeight, kRgb), idat}), "truncated chunk"},
      {"IDAT before IHDR", join({signature(), idat, ihdr(kWidth, kHeight, kRgb), iend}), "not IHDR"},
      {"two IHDR", join({signature(), ihdr(kWidth, kHeight, kRgb), ihdr(kWidth, kHeight, kRgb), idat, iend}),
       "second IHDR"},
      {"no image data", join({signature(), ihdr(kWidth, kHeight, kRgb), iend}), "no image data"},
      {"palette", join({signature(), ihdr(kWidth, kHeight, kPalette), idat, iend}), "palette"},
      {"unknown colour type", join({signature(), ihdr(kWidth, kHeight, 5), idat, iend}), "colour type 5"},
      {"16-bit", join({signature(), ihdr(kWidth, kHeight, kRgb, 16), idat, iend}), "bit depth 16"},
      {"interlaced", join({signature(), ihdr(kWidth, kHeight, kRgb, 8, 1), idat, iend}), "interlaced"},
      {"zero width", join({signature(), ihdr(0, kHeight, kRgb), idat, iend}), "empty image"},
      {"huge", join({signature(), ihdr(100'000, 100'000, kRgba), idat, iend}), "larger than"},
      {"unknown filter type", join({signature(), ihdr(kWidth, kHeight, kRgb), chunk("IDAT", deflate(bad_filter)), iend}),
       "unknown filter type 5"},
      {"image data too short", join({signature(), ihdr(kWidth, kHeight, kRgb), chunk("IDAT", deflate(short_raw)), iend}),
       "early"},
      {"image data too long", join({signature(), ihdr(kWidth, kHeight, kRgb), chunk("IDAT", deflate(long_raw)), iend}),
       "longer"},
      {"not zlib", join({signature(), ihdr(kWidth, kHeight, kRgb), chunk("IDAT", Bytes{1, 2, 3, 4, 5, 6}), iend}),
       "corrupt image data"},
      {"unknown critical chunk", join({signature(), ihdr(kWidth, kHeight, kRgb), chunk("ZZZZ", {1}), idat, iend}),
       "critical chunk ZZZZ"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto image = decode(test.file);
    // The error text is read only once decoding is known to have failed.
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find(test.error), std::string::npos) << image.error();
  }
}

TEST(PngCheck, UnknownAncillaryChunksAreSkipped) {
  const Bytes pixels = varied_pixels(kWidth, kHeight, 3);
  // A lower-case first letter marks a chunk as ancillary, unlike ZZZZ above. One stands before the
  // image data and one after it, so skipping is tested in both places.
  const Bytes file = join({signature(), ihdr(kWidth, kHeight, kRgb), chunk("bKGD", {0, 0, 0, 0, 0, 0}),
                           chunk("IDAT", deflate(filter_rows(pixels, kWidth, kHeight, 3, {1}))), chunk("tEXt", {'a', 0, 'b'}),
                           chunk("IEND", {})});
  auto image = decode(file);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->pixels, pixels);
}

}  // namespace
}  // namespace qbh::testing::png
