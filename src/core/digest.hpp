#pragma once
// Message digests over OpenSSL's libcrypto.
#include <array>
#include <cstdint>
#include <span>

namespace qbh::digest {

using Sha256 = std::array<std::uint8_t, 32>;
Sha256 sha256(std::span<const std::uint8_t> data);

}  // namespace qbh::digest
