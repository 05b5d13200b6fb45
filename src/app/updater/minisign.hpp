#pragma once
// minisign public keys and signatures: parsing of the file texts and Ed25519 verification over
// OpenSSL. The updater's verify_minisign is these three steps in a row; the updater parses first so
// that a broken key or signature is reported before anything is downloaded.
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qbh::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;
using Ed25519Key = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

struct PublicKey {
  KeyId key_id{};
  Ed25519Key key{};
};

struct Signature {
  bool prehashed = true;  // "ED": the signed message is BLAKE2b-512 of the data; "Ed": the data itself
  KeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  Ed25519Signature global_signature{};  // over `signature` followed by `trusted_comment`
};

// `base64_of_file` is the base64 of the whole public key file text.
Result<PublicKey> parse_public_key(std::string_view base64_of_file);
// `base64_of_file` is the base64 of the whole .minisig file text.
Result<Signature> parse_signature(std::string_view base64_of_file);

using Blake2b512Digest = std::array<std::uint8_t, 64>;

// BLAKE2b-512 fed piece by piece: what a prehashed ("ED") signature signs, so a large file can be
// checked without holding it whole.
class Prehash {
 public:
  Prehash();
  ~Prehash();
  Prehash(const Prehash&) = delete;
  Prehash& operator=(const Prehash&) = delete;

  Result<void> update(std::span<const std::uint8_t> piece);
  Result<Blake2b512Digest> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Key ids, the data signature and the trusted comment signature, in that order.
Result<void> verify(std::span<const std::uint8_t> data, const Signature& signature, const PublicKey& key);
// The same for a prehashed signature, given the digest of the data.
Result<void> verify_prehashed(const Blake2b512Digest& digest, const Signature& signature, const PublicKey& key);

// The same over an open file's whole content. A prehashed signature reads the file in pieces, so
// a package of any size is checked without holding or mapping it whole; the legacy form signs the
// data itself, which Ed25519 takes in one piece, so that file is mapped.
Result<void> verify_file(int fd, const Signature& signature, const PublicKey& key);

// A key id as minisign prints it: the 8 bytes as one little-endian number in upper-case hex.
std::string key_id_text(const KeyId& key_id);

}  // namespace qbh::updater::minisign
