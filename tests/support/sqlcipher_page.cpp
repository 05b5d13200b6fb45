/*
 * Decrypts the first page of an encrypted database and checks its HMAC, then lets a caller test
 * whether the plain bytes look like a database header. The passphrase and the page's own salt give
 * the cipher key, and that key gives the HMAC key, so the derivations must run in this order. The
 * HMAC result is reported beside the plain bytes and does not stop the decryption.
 */
#include "support/sqlcipher_page.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <memory>

namespace qbh::testing {

namespace {
constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kHmacSize = 64;
// 16 + 64 = 80 bytes at the end of the page.
constexpr std::size_t kReserve = kIvSize + kHmacSize;
constexpr int kKdfIterations = 256000;
constexpr int kHmacKdfIterations = 2;
constexpr std::size_t kKeySize = 32;
constexpr std::uint8_t kHmacSaltMask = 0x3a;
}  // namespace

Result<SqlcipherFirstPage> decrypt_sqlcipher_first_page(const std::string& file_bytes, std::string_view passphrase) {
  // Every offset below lies within one page, so this single check covers them all; bytes after the
  // first page are ignored.
  if (file_bytes.size() < kPageSize) return make_error("file shorter than one page ({} bytes)", file_bytes.size());
  const auto* page = reinterpret_cast<const unsigned char*>(file_bytes.data());

  std::array<unsigned char, kKeySize> key{};
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), page, kSaltSize, kKdfIterations,
                        EVP_sha512(), key.size(), key.data()) != 1) {
    return make_error("PBKDF2 failed");
  }
  std::array<unsigned char, kSaltSize> hmac_salt{};
  // Each byte is changed on its own, for example 0x10 becomes 0x2a.
  for (std::size_t i = 0; i < kSaltSize; ++i) hmac_salt[i] = page[i] ^ kHmacSaltMask;
  std::array<unsigned char, kKeySize> hmac_key{};
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key.data()), key.size(), hmac_salt.data(), hmac_salt.size(),
                        kHmacKdfIterations, EVP_sha512(), hmac_key.size(), hmac_key.data()) != 1) {
    return make_error("PBKDF2 for the HMAC key failed");
  }

  const unsigned char* cipher = page + kSaltSize;
  // 4096 - 16 - 80 = 4000 bytes, which is exactly 250 AES blocks.
  const std::size_t cipher_size = kPageSize - kSaltSize - kReserve;
  // The IV begins at offset 4016 and the stored HMAC at 4032.
  const unsigned char* iv = page + kPageSize - kReserve;
  const unsigned char* stored_hmac = iv + kIvSize;

  // HMAC over ciphertext and IV, then the page number (1) in little-endian order.
  std::vector<unsigned char> signed_bytes(cipher, cipher + cipher_size + kIvSize);
  for (const unsigned char b : {1, 0, 0, 0}) signed_bytes.push_back(b);
  std::array<unsigned char, kHmacSize> hmac{};
  unsigned int hmac_length = 0;
  if (HMAC(EVP_sha512(), hmac_key.data(), hmac_key.size(), signed_bytes.data(), signed_bytes.size(), hmac.data(),
           &hmac_length) == nullptr) {
    return make_error("HMAC failed");
  }

  SqlcipherFirstPage result;
  // A mismatch is no error: the caller must look at hmac_valid before relying on plain.
  result.hmac_valid = hmac_length == kHmacSize && std::equal(hmac.begin(), hmac.end(), stored_hmac);

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv) != 1) {
    return make_error("AES set-up failed");
  }
  // The ciphertext fills whole blocks without padding. Left on, OpenSSL would take the last
  // block's final bytes for padding and usually fail at the end.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  // Keeping the salt in front makes offsets in plain equal to offsets in the file.
  result.plain.assign(page, page + kSaltSize);
  result.plain.resize(kSaltSize + cipher_size);
  int written = 0;
  if (EVP_DecryptUpdate(context.get(), result.plain.data() + kSaltSize, &written, cipher,
                        static_cast<int>(cipher_size)) != 1) {
    return make_error("AES decryption failed");
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(context.get(), result.plain.data() + kSaltSize + written, &tail) != 1) {
    return make_error("AES decryption did not end on a block");
  }
  return result;
}

// Reads bytes 16 to 23 only. The first 16 hold the salt here, so they cannot be compared with
// SQLite's usual opening text.
bool looks_like_sqlite_header(const std::vector<std::uint8_t>& plain) {
  constexpr std::size_t kHeaderEnd = 24;
  if (plain.size() < kHeaderEnd) return false;
  // The size is stored high byte first: 0x10, 0x00 gives 4096.
  const unsigned page_size = (static_cast<unsigned>(plain[16]) << 8) | plain[17];
  return page_size == kPageSize && plain[18] == 2 && plain[19] == 2 && plain[20] == kReserve && plain[21] == 64 &&
         plain[22] == 32 && plain[23] == 32;
}

}  // namespace qbh::testing
