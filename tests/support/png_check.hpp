#pragma once
// Decoding of the PNG screenshots WebDriver takes, enough to tell a drawn window from an empty one:
// 8-bit grey, grey+alpha, RGB and RGBA, not interlaced, every filter type. The bytes come from outside
// this process, so every length, size and checksum is checked before use.
#include "core/result.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace qbh::testing::png {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 0;              // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  std::vector<std::uint8_t> pixels;   // rows top to bottom, width * channels bytes each, unfiltered
};

Result<Image> decode(std::span<const std::uint8_t> file);

// Every pixel has the same colour (alpha included).
bool is_blank(const Image& image);

struct Summary {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool blank = true;
};

Result<Summary> inspect(std::span<const std::uint8_t> file);

}  // namespace qbh::testing::png
