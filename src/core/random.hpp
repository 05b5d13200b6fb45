#pragma once
// The system's cryptographically secure random source.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::random {

// Fills the span from the operating system's CSPRNG; aborts the process if the source fails,
// since no caller can do anything sound without randomness.
void fill_secure(std::span<std::uint8_t> out);
std::vector<std::uint8_t> secure_bytes(std::size_t count);

// Uniform in [0, bound) without modulo bias; bound > 0.
std::uint32_t secure_uniform(std::uint32_t bound);

// Each character drawn independently and uniformly from the alphabet.
std::string secure_string(std::string_view alphabet, std::size_t length);

// RFC 4122 version 4, 36 lower-case characters in 8-4-4-4-12 form.
std::string uuid_v4();

}  // namespace qbh::random
