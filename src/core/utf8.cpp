#include "core/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace qbh::utf8 {

namespace {

constexpr std::uint8_t kContinuationLow = 0x80;
constexpr std::uint8_t kContinuationHigh = 0xbf;
constexpr std::uint8_t kAsciiEnd = 0x80;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

enum class Kind { kValid, kInvalid, kIncomplete };

struct Step {
  Kind kind;
  std::size_t length;  // bytes of the valid sequence, or of the maximal invalid prefix
};

// Well-formed sequences after the Unicode table of byte ranges: the second byte's range depends on
// the lead so overlongs, surrogates and code points above U+10FFFF are caught at the earliest byte.
Step step_at(std::string_view bytes, std::size_t index) {
  const auto lead = static_cast<std::uint8_t>(bytes[index]);
  if (lead < kAsciiEnd) return {Kind::kValid, 1};

  std::size_t total = 0;
  std::uint8_t second_low = kContinuationLow;
  std::uint8_t second_high = kContinuationHigh;
  if (lead >= 0xc2 && lead <= 0xdf) {
    total = 2;
  } else if (lead == 0xe0) {
    total = 3;
    second_low = 0xa0;  // below is an overlong form
  } else if (lead == 0xed) {
    total = 3;
    second_high = 0x9f;  // above are the surrogates U+D800..U+DFFF
  } else if (lead >= 0xe1 && lead <= 0xef) {
    total = 3;
  } else if (lead == 0xf0) {
    total = 4;
    second_low = 0x90;  // below is an overlong form
  } else if (lead >= 0xf1 && lead <= 0xf3) {
    total = 4;
  } else if (lead == 0xf4) {
    total = 4;
    second_high = 0x8f;  // above lies beyond U+10FFFF
  } else {
    return {Kind::kInvalid, 1};  // stray continuation byte, 0xC0, 0xC1 or 0xF5..0xFF
  }

  for (std::size_t k = 1; k < total; ++k) {
    if (index + k >= bytes.size()) return {Kind::kIncomplete, k};
    const auto byte = static_cast<std::uint8_t>(bytes[index + k]);
    const std::uint8_t low = k == 1 ? second_low : kContinuationLow;
    const std::uint8_t high = k == 1 ? second_high : kContinuationHigh;
    if (byte < low || byte > high) return {Kind::kInvalid, k};
  }
  return {Kind::kValid, total};
}

}  // namespace

bool is_valid(std::string_view bytes) { return validate(bytes).ok(); }

Result<void> validate(std::string_view bytes) {
  std::size_t index = 0;
  while (index < bytes.size()) {
    const Step step = step_at(bytes, index);
    switch (step.kind) {
      case Kind::kValid:
        index += step.length;
        break;
      case Kind::kInvalid:
        return make_error("invalid utf-8 sequence of {} bytes from index {}", step.length, index);
      case Kind::kIncomplete:
        return make_error("incomplete utf-8 byte sequence from index {}", index);
    }
  }
  return success();
}

std::string to_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t index = 0;
  while (index < bytes.size()) {
    const Step step = step_at(bytes, index);
    if (step.kind == Kind::kValid) {
      out.append(bytes.substr(index, step.length));
    } else {
      // One replacement per maximal subpart; the byte that broke the sequence starts afresh.
      out.append(kReplacement);
    }
    index += step.length;
  }
  return out;
}

}  // namespace qbh::utf8
