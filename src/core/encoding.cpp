/*
 * Turns bytes into hexadecimal, base64 and percent-encoded text, and the first two back into
 * bytes. Both base64 variants run through the same encode and decode, differing only in the
 * alphabet or table and in the padding rule passed in. The decoders check the whole text before
 * they build output, so an error never comes with partial bytes and the conversion loops need no
 * checks of their own.
 */
#include "core/encoding.hpp"

#include <array>
#include <cstddef>
#include <optional>

namespace qbh::encoding {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";
constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kPad = '=';
constexpr std::size_t kGroupChars = 4;   // one base64 quantum: 4 symbols ...
constexpr std::size_t kGroupBytes = 3;   // ... carry 3 bytes
constexpr unsigned kSymbolBits = 6;
constexpr unsigned kNibbleBits = 4;
constexpr std::uint8_t kNibbleMask = 0x0f;
constexpr std::uint8_t kSymbolMask = 0x3f;
// Can't be mistaken for a symbol's value, as those end at 63.
constexpr std::uint8_t kNoSymbol = 0xff;

std::optional<std::uint8_t> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

using DecodeTable = std::array<std::uint8_t, 256>;

// Inverts an alphabet: in both tables 'B' maps to 1, while '=' and other foreign bytes map to
// kNoSymbol. The index is cast to unsigned char because a plain char may be negative.
constexpr DecodeTable make_table(std::string_view alphabet) {
  DecodeTable table{};
  for (auto& entry : table) entry = kNoSymbol;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr DecodeTable kStandardTable = make_table(kStandardAlphabet);
constexpr DecodeTable kUrlTable = make_table(kUrlAlphabet);

unsigned byte_of(char c) { return static_cast<unsigned char>(c); }

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + kGroupBytes - 1) / kGroupBytes * kGroupChars);
  std::size_t i = 0;
  for (; i + kGroupBytes <= bytes.size(); i += kGroupBytes) {
    // Three bytes become one 24-bit number, cut into four 6-bit indexes: "Man" is 0x4D616E, which
    // gives 19, 22, 5, 46 and so "TWFu".
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[(n >> 18) & kSymbolMask];
    out += alphabet[(n >> 12) & kSymbolMask];
    out += alphabet[(n >> 6) & kSymbolMask];
    out += alphabet[n & kSymbolMask];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One or two leftover bytes fill the top of the number and the rest stays zero. "M" gives 19 and
  // 16, so "TQ" and two pads; "Ma" gives "TWE" and one.
  std::uint32_t n = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
  out += alphabet[(n >> 18) & kSymbolMask];
  out += alphabet[(n >> 12) & kSymbolMask];
  if (rest == 2) out += alphabet[(n >> 6) & kSymbolMask];
  if (pad) out.append(kGroupChars - 1 - rest, kPad);
  return out;
}

enum class Padding { kRequired, kOptional };

// Decodes strictly: every symbol from the alphabet, padding only at the end and exactly as long as the
// final quantum needs, and no stray bits in the last symbol, so each byte string has one encoding.
Result<Bytes> decode(std::string_view text, const DecodeTable& table, Padding padding) {
  const std::size_t pad_at = text.find(kPad);
  const std::size_t data_len = pad_at == std::string_view::npos ? text.size() : pad_at;

  for (std::size_t i = 0; i < data_len; ++i) {
    if (table[byte_of(text[i])] == kNoSymbol) {
      return make_error("Invalid symbol {}, offset {}.", byte_of(text[i]), i);
    }
  }
  for (std::size_t i = data_len; i < text.size(); ++i) {
    if (text[i] != kPad) {
      // Tells a foreign byte from a symbol in the wrong place: "AB=!" reports symbol 33 at offset
      // 3, "AB=C" invalid padding.
      if (table[byte_of(text[i])] == kNoSymbol) {
        return make_error("Invalid symbol {}, offset {}.", byte_of(text[i]), i);
      }
      return make_error("Invalid padding");  // data after padding
    }
  }

  const std::size_t tail = data_len % kGroupChars;
  // A single leftover symbol holds 6 bits, too few for a byte.
  if (tail == 1) return make_error("Invalid input length");
  const std::size_t pad_len = text.size() - data_len;
  const std::size_t needed_pad = tail == 0 ? 0 : kGroupChars - tail;
  // Optional padding still means all or none: "QQ" and "QQ==" pass there, "QQ=" doesn't.
  const bool pad_ok = pad_len == needed_pad || (padding == Padding::kOptional && pad_len == 0);
  if (!pad_ok) return make_error("Invalid padding");

  // The last symbol of a short quantum carries bits past the final byte; they must be zero.
  if (tail != 0) {
    const std::size_t last = data_len - 1;
    // Two symbols hold 12 bits for one byte, leaving 4 unused; three hold 18 for two bytes,
    // leaving 2. "QQ" ends in 16, whose low four bits are zero, but "QR" ends in 17 and is
    // rejected, since both would decode to "A".
    const unsigned unused_bits = tail == 2 ? kNibbleBits : kSymbolBits - kNibbleBits;
    const std::uint8_t unused_mask = static_cast<std::uint8_t>((1U << unused_bits) - 1U);
    if ((table[byte_of(text[last])] & unused_mask) != 0) {
      return make_error("Invalid last symbol {}, offset {}.", byte_of(text[last]), last);
    }
  }

  Bytes out;
  out.reserve(data_len / kGroupChars * kGroupBytes + kGroupBytes);
  std::uint32_t acc = 0;
  unsigned bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    // acc holds the bits not yet written out and `bits` counts them. For "TQ", 19 and then 16 make
    // 1232 with 12 bits; shifting right by 4 gives 77, "M", and the 4 zero bits left are dropped.
    acc = (acc << kSymbolBits) | table[byte_of(text[i])];
    bits += kSymbolBits;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1U << bits) - 1U;
    }
  }
  return out;
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kHexDigits[b >> kNibbleBits];
    out += kHexDigits[b & kNibbleMask];
  }
  return out;
}

Result<Bytes> hex_decode(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Digits are checked before the length, so "abg" reports symbol 103 at offset 2 rather than
    // its odd length.
    if (!hex_value(text[i])) return make_error("Invalid symbol {}, offset {}.", byte_of(text[i]), i);
  }
  if (text.size() % 2 != 0) return make_error("Invalid input length");
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // Neither optional can be empty, because the first loop accepted each character.
    out.push_back(static_cast<std::uint8_t>((*hex_value(text[i]) << kNibbleBits) | *hex_value(text[i + 1])));
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandardAlphabet, true); }

Result<Bytes> base64_decode(std::string_view text) { return decode(text, kStandardTable, Padding::kRequired); }

std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrlAlphabet, false); }

Result<Bytes> base64url_decode(std::string_view text) { return decode(text, kUrlTable, Padding::kOptional); }

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". "%" is encoded as well, to "%25", so
  // encoding a text twice changes it again.
  for (const char c : text) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
      continue;
    }
    // Made unsigned before the shift, as a negative char would give an index outside the digits.
    const auto byte = static_cast<std::uint8_t>(c);
    out += '%';
    out += kUpperHexDigits[byte >> kNibbleBits];
    out += kUpperHexDigits[byte & kNibbleMask];
  }
  return out;
}

}  // namespace qbh::encoding
