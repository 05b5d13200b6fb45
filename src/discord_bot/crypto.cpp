/*
 * Seals a text into three hexadecimal parts joined by separators and opens it again, through
 * OpenSSL's EVP interface. Both directions make a new cipher context per call, give it the key and
 * nonce, and pass the data through cipher_update. Sealing reads the tag after the final step;
 * opening sets it before the final step, which is where it is checked. split_sealed cuts the text
 * for both decrypt_value and is_encrypted, but only the former needs the key. Failures come back
 * as Result errors, never with partly opened text.
 */
#include "discord_bot/crypto.hpp"

#include "core/encoding.hpp"
#include "core/random.hpp"
#include "core/utf8.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <span>

namespace qbh::discord_bot {

namespace {

constexpr char kSeparator = ':';
constexpr std::size_t kSealedParts = 3;
constexpr std::size_t kNonceDigits = kNonceSize * 2;
constexpr std::size_t kTagDigits = kTagSize * 2;
// GCM's own bound on one message under one nonce (2^39 - 256 bits), rounded as the format allows.
constexpr std::uint64_t kMaxPlaintextBytes = std::uint64_t{1} << 36;
constexpr const char* kTooLong = "plaintext longer than 2^36 bytes";
constexpr const char* kCipherRefused = "the cipher refused the input";
// EVP takes int lengths; longer inputs go through in pieces.
constexpr std::size_t kCipherChunk = std::size_t{1} << 30;
constexpr std::size_t kOpenSslErrorText = 256;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

// Takes the oldest entry of this thread's OpenSSL error queue and drops the rest, so a later call
// does not report a stale cause. Code 0 means the queue was empty, and the fixed text stands in.
std::string cipher_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return kCipherRefused;
  std::array<char, kOpenSslErrorText> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// At most three parts; the third keeps any further separators.
std::vector<std::string_view> split_sealed(std::string_view text) {
  std::vector<std::string_view> parts;
  // Cuts at most twice: "a:b:c:d" gives "a", "b" and "c:d", while "a:b" gives two parts, which
  // both callers turn down by the count.
  while (parts.size() + 1 < kSealedParts) {
    const auto at = text.find(kSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True for an empty text too, which is_encrypted relies on: an empty plaintext is sealed with
// nothing after the second separator.
bool all_hex(std::string_view text) { return std::all_of(text.begin(), text.end(), is_hex_digit); }

bool cipher_update(EVP_CIPHER_CTX* context, bool encrypt, std::span<const std::uint8_t> input,
                   std::vector<std::uint8_t>& output) {
  // Sized once to the full input, so each piece is written at its own offset. Empty input skips
  // the loop and still succeeds.
  output.resize(input.size());
  std::size_t done = 0;
  while (done < input.size()) {
    // An input of 2.5 * 2^30 bytes goes through as 2^30, 2^30 and 2^29 bytes, each within the
    // range of an int.
    const std::size_t chunk = std::min(kCipherChunk, input.size() - done);
    int produced = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(context, output.data() + done, &produced, input.data() + done,
                                               static_cast<int>(chunk))
                           : EVP_DecryptUpdate(context, output.data() + done, &produced, input.data() + done,
                                               static_cast<int>(chunk));
    // GCM is a stream mode: every input byte comes out at once.
    if (ok != 1 || static_cast<std::size_t>(produced) != chunk) return false;
    done += chunk;
  }
  return true;
}

}  // namespace

Result<std::string> encrypt_value(std::string_view plaintext, const SecretKey& key) {
  if (plaintext.size() > kMaxPlaintextBytes) return make_error(kEncryptionFailed, kTooLong);
  std::array<std::uint8_t, kNonceSize> nonce{};
  // GCM loses its protection when a nonce repeats under the same key, so the nonce is drawn anew
  // for each call and never derived from the text.
  random::fill_secure(nonce);

  auto context = new_context();
  std::vector<std::uint8_t> ciphertext;
  std::array<std::uint8_t, kTagSize> tag{};
  std::array<std::uint8_t, EVP_MAX_BLOCK_LENGTH> tail{};
  int tail_size = 0;
  // The chain stops at the first failing step, and its order matters: the tag exists only after
  // the final call. No nonce length is set because 12 bytes is OpenSSL's default for GCM.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      !cipher_update(context.get(), true, encoding::as_bytes(plaintext), ciphertext) ||
      EVP_EncryptFinal_ex(context.get(), tail.data(), &tail_size) != 1 || tail_size != 0 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    return make_error(kEncryptionFailed, cipher_error());
  }
  std::string sealed = encoding::hex_encode(nonce);
  sealed += kSeparator;
  sealed += encoding::hex_encode(tag);
  sealed += kSeparator;
  // A 5-byte plaintext gives 24 + 1 + 32 + 1 + 10 = 68 characters.
  sealed += encoding::hex_encode(ciphertext);
  return sealed;
}

Result<std::string> decrypt_value(std::string_view sealed, const SecretKey& key) {
  const auto parts = split_sealed(sealed);
  if (parts.size() < kSealedParts) return make_error(kInvalidSealedFormat);
  auto nonce = hex_decode(parts[0]);
  if (!nonce) return std::move(nonce).take_error();
  auto tag = hex_decode(parts[1]);
  if (!tag) return std::move(tag).take_error();
  auto ciphertext = hex_decode(parts[2]);
  if (!ciphertext) return std::move(ciphertext).take_error();
  // OpenSSL reads the nonce and tag through bare pointers with fixed lengths, so a shorter vector
  // would be read past its end. These checks must stay ahead of the cipher calls.
  if (nonce->size() != kNonceSize) return make_error(kInvalidNonceLength, nonce->size());
  if (tag->size() != kTagSize) return make_error(kInvalidTagLength, tag->size());

  auto context = new_context();
  std::vector<std::uint8_t> plain;
  std::array<std::uint8_t, EVP_MAX_BLOCK_LENGTH> tail{};
  int tail_size = 0;
  // The bytes in `plain` are unverified until the final call has compared the tag, so no text is
  // built from them before `opened` is known.
  const bool opened =
      context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce->data()) == 1 &&
      cipher_update(context.get(), false, *ciphertext, plain) &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag->data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), tail.data(), &tail_size) == 1;
  // A wrong key or changed data may leave entries in the thread's queue, which would otherwise
  // surface as the cause of some later OpenSSL failure.
  ERR_clear_error();
  if (!opened) return make_error(kDecryptionFailed);

  std::string text(plain.begin(), plain.end());
  if (auto valid = utf8::validate(text); !valid) return make_error(kNotUtf8, valid.error());
  return text;
}

bool is_encrypted(std::string_view value) {
  const auto parts = split_sealed(value);
  return parts.size() == kSealedParts && parts[0].size() == kNonceDigits && parts[1].size() == kTagDigits &&
         all_hex(parts[0]) && all_hex(parts[1]) && all_hex(parts[2]);
}

Result<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return make_error(kHexOddLength);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t at = 0; at < text.size(); at += 2) {
    auto pair = encoding::hex_decode(text.substr(at, 2));
    // `at` is the offset of the pair, not of the bad digit: both "00z0" and "000z" report position
    // 2.
    if (!pair) return make_error(kInvalidHex, at, kInvalidDigit);
    bytes.push_back(pair->front());
  }
  return bytes;
}

}  // namespace qbh::discord_bot
