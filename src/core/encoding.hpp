#pragma once
// Byte-to-text encodings: lower-case hexadecimal and base64 (standard and URL-safe).
#include "core/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::encoding {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Two lower-case digits per byte, most significant nibble first; never fails.
std::string hex_encode(std::span<const std::uint8_t> bytes);
// Accepts upper and lower case; an odd length or a non-hex digit is an error.
Result<Bytes> hex_decode(std::string_view text);

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: standard alphabet, canonical "=" padding required, no white space.
Result<Bytes> base64_decode(std::string_view text);

// URL-safe alphabet ("-", "_"), no padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// URL-safe alphabet; padding optional.
Result<Bytes> base64url_decode(std::string_view text);

// RFC 3986 percent-encoding that keeps only the unreserved characters (letters, digits, "-", ".",
// "_", "~"); every other byte becomes "%XX" with upper-case digits. The result can stand as one
// path segment or query value: it holds no "/", "?", "#", "%" or "&" of its own.
std::string percent_encode(std::string_view text);

}  // namespace qbh::encoding
