#pragma once
// A hash of text from outside that the sender can't steer: SipHash-2-4 under a key drawn from the
// system's random source once per process. Names chosen to collide under a fixed, public hash
// function would turn a hash table's constant time into a linear one per lookup.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qbh::keyed_hash {

using Key = std::array<std::uint8_t, 16>;

// SipHash-2-4 of the bytes under `key`.
std::uint64_t siphash24(const Key& key, std::string_view bytes);

// The process's key: random, made at first use, never changed.
const Key& process_key();

// For unordered containers of names read from outside.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return static_cast<std::size_t>(siphash24(process_key(), text));
  }
};

}  // namespace qbh::keyed_hash
