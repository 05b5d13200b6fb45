/*
 * Answers the installation's key pair, from the store when it passes the check and freshly made
 * otherwise. load_or_create_wg_keys reads both members and hands them to check_stored_pair, which
 * decodes them and derives the public key again; a missing or failing pair leads to create_pair,
 * which draws, encodes, stores and saves a new one. Stored and new pairs both go through
 * derive_public_key, so one rule decides what belongs together. Raw private bytes travel in
 * WipedKey.
 */
#include "wireguard/keys.hpp"

#include "core/encoding.hpp"
#include "core/random.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qbh::wireguard {

namespace {

constexpr const char* kOpenFailed = "Failed to open key store: {}";
constexpr const char* kInvalidPrivateFormat = "Invalid private key format";
constexpr const char* kInvalidPublicFormat = "Invalid public key format";
constexpr const char* kSaveFailed = "Failed to save keys: {}";
constexpr const char* kInvalidEncoding = "Invalid {} key encoding: {}";
constexpr const char* kWrongLength = "{} key must be {} bytes";
constexpr const char* kMismatch = "Public key does not match private key";
constexpr const char* kPrivateLabel = "private";
constexpr const char* kPublicLabel = "public";

// Overwrites the key bytes when they go out of scope.
struct WipedKey {
  RawKey bytes{};
  WipedKey() = default;
  explicit WipedKey(const RawKey& key) : bytes(key) {}
  // OPENSSL_cleanse instead of memset: the compiler may drop a plain write to an object that is
  // about to die.
  ~WipedKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  WipedKey(const WipedKey&) = delete;
  WipedKey& operator=(const WipedKey&) = delete;
};

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The stored pair when it decodes and belongs together. The caller replaces an unusable pair without
// reporting why, so the error texts only tell a reader of this code.
Result<WgKeyPair> check_stored_pair(const std::string& private_text, const std::string& public_text) {
  auto private_key = decode_stored_key(private_text, kPrivateLabel);
  if (!private_key) return std::move(private_key).take_error();
  // The private key moves into the wiping holder and the decoded copy is cleansed at once, so the
  // returns further down need no cleanup of their own.
  const WipedKey wiped_private(*private_key);
  OPENSSL_cleanse(private_key->data(), private_key->size());
  auto public_key = decode_stored_key(public_text, kPublicLabel);
  if (!public_key) return std::move(public_key).take_error();
  // Two well-formed keys can still come from different pairs; only deriving the public key again
  // shows it.
  if (derive_public_key(wiped_private.bytes) != *public_key) return make_error(kMismatch);
  return WgKeyPair{private_text, public_text};
}

Result<WgKeyPair> create_pair(shell::KeyValueStore& store) {
  WipedKey private_key;
  // Kept as drawn; clamping happens wherever the key is used.
  random::fill_secure(private_key.bytes);
  const RawKey public_key = derive_public_key(private_key.bytes);
  WgKeyPair pair{encoding::base64_encode(private_key.bytes), encoding::base64_encode(public_key)};
  store.set(kPrivateKeyMember, pair.private_key);
  store.set(kPublicKeyMember, pair.public_key);
  // The pair is answered only after the save succeeded, so no caller works with a new key that the
  // store failed to keep.
  if (auto saved = store.save(); !saved) return make_error(kSaveFailed, saved.error());
  return pair;
}

}  // namespace

RawKey derive_public_key(std::span<const std::uint8_t, kKeyLength> private_key) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  RawKey public_key{};
  // Goes in as the size of the buffer and comes back as the number of bytes written, hence the
  // second comparison below.
  std::size_t length = public_key.size();
  // X25519 of 32 bytes in the default provider only fails when libcrypto itself is broken.
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &length) != 1 || length != public_key.size()) {
    std::fputs("qbh::wireguard: X25519 key derivation failed\n", stderr);
    // The signature has no way to report an error, and returning here would pass off the zeroed
    // array as a public key.
    std::abort();
  }
  return public_key;
}

Result<RawKey> decode_stored_key(std::string_view text, std::string_view label) {
  auto decoded = encoding::base64_decode(text);
  if (!decoded) return make_error(kInvalidEncoding, label, decoded.error());
  // Valid base64 can still have the wrong size: 44 characters hold 33 bytes without padding, 32
  // with one '=' and 31 with two.
  if (decoded->size() != kKeyLength) {
    // Bytes of the wrong length may still be most of a private key, so they are wiped as well.
    OPENSSL_cleanse(decoded->data(), decoded->size());
    return make_error(kWrongLength, label, kKeyLength);
  }
  RawKey key{};
  std::copy(decoded->begin(), decoded->end(), key.begin());
  OPENSSL_cleanse(decoded->data(), decoded->size());
  return key;
}

Result<WgKeyPair> load_or_create_wg_keys(shell::Shell& shell) {
  auto store = shell.open_store(kKeyStoreName);
  if (!store) return make_error(kOpenFailed, store.error());
  const auto private_member = (*store)->get(kPrivateKeyMember);
  const auto public_member = (*store)->get(kPublicKeyMember);
  // Half a pair counts as none: create_pair then overwrites the member that is there.
  if (private_member && public_member) {
    if (!private_member->is_string()) return make_error(kInvalidPrivateFormat);
    if (!public_member->is_string()) return make_error(kInvalidPublicFormat);
    auto pair = check_stored_pair(private_member->get<std::string>(), public_member->get<std::string>());
    // A failed check drops its error and falls through to create_pair, so the installation's
    // public key changes.
    if (pair) return std::move(*pair);
  }
  return create_pair(**store);
}

}  // namespace qbh::wireguard
