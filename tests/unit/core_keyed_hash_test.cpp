// The keyed hash behind the parse's member names: SipHash-2-4 as its authors define it, under a key
// of the process's own.
#include "core/keyed_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qbh {
namespace {

TEST(KeyedHash, SipHash24MatchesTheReferenceVectors) {
  keyed_hash::Key key{};
  for (std::size_t index = 0; index < key.size(); ++index) key[index] = static_cast<std::uint8_t>(index);
  // The reference implementation's vectors: the key 00..0f over the messages 00, 00 01, ... of each length.
  const std::uint64_t expected[] = {0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL,
                                    0x85676696d7fb7e2dULL, 0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL,
                                    0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL, 0x93f5f5799a932462ULL};
  std::string message;
  for (std::size_t length = 0; length < std::size(expected); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(keyed_hash::siphash24(key, message), expected[length]);
    message += static_cast<char>(length);
  }
  message.clear();
  for (int index = 0; index < 15; ++index) message += static_cast<char>(index);
  EXPECT_EQ(keyed_hash::siphash24(key, message), 0xa129ca6149be45e5ULL) << "the paper's own example";
}

TEST(KeyedHash, TheProcessKeyIsDrawnOnceAndNotZero) {
  const keyed_hash::Key& key = keyed_hash::process_key();
  EXPECT_EQ(&key, &keyed_hash::process_key());
  EXPECT_NE(key, keyed_hash::Key{});
  EXPECT_EQ(keyed_hash::TextHash{}("name"), keyed_hash::TextHash{}(std::string("name")));
}

}  // namespace
}  // namespace qbh
