#pragma once
// The installation's one X25519 key pair, kept in the store file "wireguard-keys.json": checked on
// every load and replaced by a new pair when it is unusable.
#include "core/result.hpp"
#include "shell/shell.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qbh::wireguard {

inline constexpr const char* kKeyStoreName = "wireguard-keys.json";
inline constexpr const char* kPrivateKeyMember = "private_key";
inline constexpr const char* kPublicKeyMember = "public_key";
inline constexpr std::size_t kKeyLength = 32;

using RawKey = std::array<std::uint8_t, kKeyLength>;

// Both keys in standard padded base64 (44 characters).
struct WgKeyPair {
  std::string private_key;
  std::string public_key;
};

// The public key of a private key (RFC 7748: the scalar is clamped, times the base point).
RawKey derive_public_key(std::span<const std::uint8_t, kKeyLength> private_key);

// 32 bytes from canonical base64; `label` names the key in the error texts ("private", "public").
Result<RawKey> decode_stored_key(std::string_view text, std::string_view label);

// Loads the stored pair, or makes, saves and answers a new one when none is stored or the stored one
// is unusable. A member that is not a JSON string is an error and nothing is written.
Result<WgKeyPair> load_or_create_wg_keys(shell::Shell& shell);

}  // namespace qbh::wireguard
