#pragma once
// Reads the first page of an SQLCipher 4 file with OpenSSL alone, in the engine's default format:
// a 16-byte salt, the key from PBKDF2-HMAC-SHA512 (256000 iterations) over the passphrase, AES-256-CBC
// over the rest of the 4096-byte page but its last 80 bytes, which hold the IV and an HMAC-SHA512
// (key: PBKDF2 over the key with the salt XOR 0x3a, 2 iterations) of ciphertext, IV and page number.
#include "core/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::testing {

struct SqlcipherFirstPage {
  bool hmac_valid = false;
  // The plain page as SQLite wrote it, with the 16 salt bytes in front of the decrypted rest.
  std::vector<std::uint8_t> plain;
};

Result<SqlcipherFirstPage> decrypt_sqlcipher_first_page(const std::string& file_bytes, std::string_view passphrase);

// The plain page starts like an SQLite header: 4096-byte pages, the write-ahead journal in the version
// bytes, 80 reserved bytes per page and the fixed payload fractions 64, 32, 32.
bool looks_like_sqlite_header(const std::vector<std::uint8_t>& plain);

}  // namespace qbh::testing
