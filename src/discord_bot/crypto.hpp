#pragma once
// Sealing of the credentials the bot stores (bot token, txAdmin password): AES-256-GCM with a random
// 96-bit nonce, a 128-bit tag and no associated data, kept as "iv:tag:ciphertext" in hexadecimal.
// Plain functions without state; any thread may call them.
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::discord_bot {

inline constexpr std::size_t kSecretKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using SecretKey = std::array<std::uint8_t, kSecretKeySize>;

inline constexpr const char* kEncryptionFailed = "Encryption failed: {}";
inline constexpr const char* kInvalidSealedFormat = "Invalid encrypted format (expected iv:tag:ciphertext)";
inline constexpr const char* kInvalidNonceLength = "Invalid nonce length: {} (expected 12)";
inline constexpr const char* kInvalidTagLength = "Invalid tag length: {} (expected 16)";
inline constexpr const char* kDecryptionFailed = "Decryption failed (wrong key or corrupted data)";
inline constexpr const char* kNotUtf8 = "Decrypted data is not valid UTF-8: {}";
inline constexpr const char* kHexOddLength = "Hex string has odd length";
inline constexpr const char* kInvalidHex = "Invalid hex at position {}: {}";
inline constexpr const char* kInvalidDigit = "invalid digit found in string";

// "{nonce}:{tag}:{ciphertext}", lower-case digits, a fresh nonce every time.
Result<std::string> encrypt_value(std::string_view plaintext, const SecretKey& key);

// The sealed text opened again; either case of digits is accepted.
Result<std::string> decrypt_value(std::string_view sealed, const SecretKey& key);

// Whether the text has the sealed form (24 and 32 digits, then digits), so a credential kept in clear
// by an older row can be told apart and used as it is.
bool is_encrypted(std::string_view value);

// Pairs of hexadecimal digits, either case; the position in an error is that of the failing pair.
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace qbh::discord_bot
