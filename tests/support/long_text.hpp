#pragma once
// Texts of a given length for tests of length limits: `piece` (a letter, often a two-byte Arabic
// one) repeated `times` times.
#include <cstddef>
#include <string>
#include <string_view>

namespace qbh::testing {

inline std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

}  // namespace qbh::testing
