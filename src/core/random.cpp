/*
 * Draws bytes from getrandom and shapes them into integers, strings and UUIDs. Everything goes
 * through fill_secure, which either fills its whole span or ends the process, so the other
 * functions never check for failure. secure_string picks each character with secure_uniform, which
 * in turn redraws 32-bit values until one is free of bias.
 */
#include "core/random.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include <sys/random.h>

namespace qbh::random {

namespace {

constexpr std::size_t kUuidBytes = 16;
constexpr std::size_t kVersionByte = 6;
constexpr std::uint8_t kVersionMask = 0x0f;
constexpr std::uint8_t kVersion4 = 0x40;
constexpr std::size_t kVariantByte = 8;
constexpr std::uint8_t kVariantMask = 0x3f;
constexpr std::uint8_t kVariantRfc4122 = 0x80;
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr unsigned kNibbleBits = 4;
constexpr std::uint8_t kNibbleMask = 0x0f;
constexpr std::size_t kUuidTextLength = 36;
// Hyphens go before these bytes to give the 8-4-4-4-12 grouping.
constexpr std::array<std::size_t, 4> kHyphenBefore = {4, 6, 8, 10};

// Callers pass these by mistake only; carrying on would hand out a predictable or empty secret.
[[noreturn]] void die(const char* why) {
  std::fprintf(stderr, "qbh::random: %s\n", why);
  std::abort();
}

std::uint32_t secure_u32() {
  std::array<std::uint8_t, sizeof(std::uint32_t)> raw{};
  fill_secure(raw);
  std::uint32_t value = 0;
  std::memcpy(&value, raw.data(), sizeof(value));
  return value;
}

}  // namespace

void fill_secure(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // Without GRND_NONBLOCK this blocks only until the kernel pool is first seeded, then never again.
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      // A signal can interrupt the call before any byte arrives; that is no failure, so the same
      // request is made again.
      if (errno == EINTR) continue;
      const std::string why = std::generic_category().message(errno);
      std::fprintf(stderr, "qbh::random: getrandom failed: %s\n", why.c_str());
      std::abort();
    }
    // getrandom may return fewer bytes than asked for, and the next pass fills the remainder. An
    // empty span never enters the loop.
    done += static_cast<std::size_t>(got);
  }
}

std::vector<std::uint8_t> secure_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  fill_secure(out);
  return out;
}

std::uint32_t secure_uniform(std::uint32_t bound) {
  if (bound == 0) die("secure_uniform needs a bound above zero");
  // Values below 2^32 mod bound would make the low residues more likely; draw again for those.
  const std::uint32_t reject_below = static_cast<std::uint32_t>(-bound) % bound;
  for (;;) {
    const std::uint32_t value = secure_u32();
    // For a bound of 10, 2^32 mod 10 is 6, so 0 to 5 are drawn again and the 4294967290 values
    // left split evenly over ten residues. A bound that is a power of two rejects nothing.
    if (value >= reject_below) return value % bound;
  }
}

std::string secure_string(std::string_view alphabet, std::size_t length) {
  // Comes before the alphabet checks, so a length of zero gives an empty string even with an empty
  // alphabet.
  if (length == 0) return {};
  if (alphabet.empty()) die("secure_string needs a non-empty alphabet");
  if (alphabet.size() > std::numeric_limits<std::uint32_t>::max()) die("secure_string alphabet is too large");
  const auto bound = static_cast<std::uint32_t>(alphabet.size());
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) out += alphabet[secure_uniform(bound)];
  return out;
}

std::string uuid_v4() {
  std::array<std::uint8_t, kUuidBytes> raw{};
  fill_secure(raw);
  // Keeps the low four bits and sets the high ones to 4: 0xab becomes 0x4b, so the third group
  // starts with "4".
  raw[kVersionByte] = static_cast<std::uint8_t>((raw[kVersionByte] & kVersionMask) | kVersion4);
  // Keeps the low six bits under the top bits 10: 0xff becomes 0xbf, so the fourth group starts
  // with 8, 9, a or b.
  raw[kVariantByte] = static_cast<std::uint8_t>((raw[kVariantByte] & kVariantMask) | kVariantRfc4122);

  std::string out;
  out.reserve(kUuidTextLength);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (std::find(kHyphenBefore.begin(), kHyphenBefore.end(), i) != kHyphenBefore.end()) out += '-';
    out += kHexDigits[raw[i] >> kNibbleBits];
    out += kHexDigits[raw[i] & kNibbleMask];
  }
  return out;
}

}  // namespace qbh::random
