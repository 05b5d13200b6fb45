/*
 * Computes SipHash-2-4 over a byte string and holds the one random key that the process hashes
 * with. siphash24 reads input as little-endian words, absorbs them into a four-word State and
 * folds that to 64 bits.
 */
#include "core/keyed_hash.hpp"

#include "core/random.hpp"

#include <bit>

namespace qbh::keyed_hash {

namespace {

// Up to 8 bytes as a little-endian word.
std::uint64_t load_le(std::string_view bytes) {
  std::uint64_t word = 0;
  // Fewer than 8 bytes leave the high bytes zero: "ab" gives 0x6261. The unsigned cast stops bytes
  // above 0x7f from sign-extending over the others.
  for (std::size_t index = 0; index < bytes.size() && index < 8; ++index) {
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[index])) << (8 * index);
  }
  return word;
}

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t word) {
    v3 ^= word;
    round();
    round();
    v0 ^= word;
  }
};

}  // namespace

std::uint64_t siphash24(const Key& key, std::string_view bytes) {
  const std::string_view key_bytes(reinterpret_cast<const char*>(key.data()), key.size());
  const std::uint64_t k0 = load_le(key_bytes.substr(0, 8));
  const std::uint64_t k1 = load_le(key_bytes.substr(8, 8));
  State state{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
              k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) state.absorb(load_le(bytes.substr(at, 8)));
  // The tail has at most 7 bytes, so the top byte is free for the length: 15 bytes make one whole
  // word, then 7 bytes with 0x0f on top.
  state.absorb(load_le(bytes.substr(whole)) | (static_cast<std::uint64_t>(bytes.size() & 0xff) << 56));
  state.v2 ^= 0xff;
  for (int round = 0; round < 4; ++round) state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

const Key& process_key() {
  static const Key key = [] {
    Key made{};
    random::fill_secure(made);
    return made;
  }();
  return key;
}

}  // namespace qbh::keyed_hash
