#include "core/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

namespace rnd = qbh::random;

constexpr std::size_t kUuidLength = 36;
constexpr std::string_view kLowerHex = "0123456789abcdef";

// Enough draws that a broken mask or a stuck source shows up, yet the test stays quick.
constexpr int kUuidSamples = 2000;

TEST(RandomUuid, HasVersionFourAndRfc4122VariantInCanonicalForm) {
  std::set<char> variants;
  for (int n = 0; n < kUuidSamples; ++n) {
    const std::string id = rnd::uuid_v4();
    SCOPED_TRACE(id);
    ASSERT_EQ(id.size(), kUuidLength);
    for (std::size_t i = 0; i < id.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        ASSERT_EQ(id[i], '-') << "at " << i;
      } else {
        ASSERT_NE(kLowerHex.find(id[i]), std::string_view::npos) << "at " << i;
      }
    }
    ASSERT_EQ(id[14], '4');
    ASSERT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos);
    variants.insert(id[19]);
  }
  // All four variant characters occur: the two low bits of that nibble stay random.
  EXPECT_EQ(variants.size(), 4U);
}

TEST(RandomUuid, SuccessiveIdsDiffer) {
  std::set<std::string> seen;
  for (int n = 0; n < kUuidSamples; ++n) EXPECT_TRUE(seen.insert(rnd::uuid_v4()).second);
}

TEST(RandomBytes, FillsWholeBufferWithFreshBytes) {
  const auto first = rnd::secure_bytes(32);
  const auto second = rnd::secure_bytes(32);
  ASSERT_EQ(first.size(), 32U);
  EXPECT_NE(first, second);
  EXPECT_TRUE(rnd::secure_bytes(0).empty());

  // A large request must be filled to the end, not just the first chunk the kernel hands out.
  std::vector<std::uint8_t> big(4 * 1024 * 1024, 0);
  rnd::fill_secure(big);
  const auto tail_begin = big.end() - 64;
  EXPECT_TRUE(std::any_of(tail_begin, big.end(), [](std::uint8_t b) { return b != 0; }));
}

TEST(RandomUniform, StaysBelowBound) {
  for (const std::uint32_t bound : {1U, 2U, 3U, 7U, 1000U, 0x80000001U, 0xffffffffU}) {
    SCOPED_TRACE(bound);
    for (int n = 0; n < 500; ++n) ASSERT_LT(rnd::secure_uniform(bound), bound);
  }
  EXPECT_EQ(rnd::secure_uniform(1), 0U);
}

TEST(RandomUniform, HasNoModuloBias) {
  // With bound = 3 * 2^30, plain `value % bound` would land below 2^30 half the time instead of a third.
  constexpr std::uint32_t kBound = 3U << 30;
  constexpr int kDraws = 20000;
  int low = 0;
  for (int n = 0; n < kDraws; ++n) {
    if (rnd::secure_uniform(kBound) < (1U << 30)) ++low;
  }
  // Expected 6667 with a standard deviation near 67; the biased form gives about 10000.
  EXPECT_GT(low, 6000);
  EXPECT_LT(low, 7400);
}

TEST(RandomUniform, CoversEveryValueOfSmallBound) {
  constexpr std::uint32_t kBound = 10;
  constexpr int kDraws = 50000;
  std::array<int, kBound> counts{};
  for (int n = 0; n < kDraws; ++n) ++counts[rnd::secure_uniform(kBound)];
  for (std::uint32_t v = 0; v < kBound; ++v) {
    SCOPED_TRACE(v);
    // Expected 5000 each with a standard deviation near 67: these bounds are very generous.
    EXPECT_GT(counts[v], 4400);
    EXPECT_LT(counts[v], 5600);
  }
}

TEST(RandomString, UsesOnlyAlphabetCharacters) {
  struct Case {
    std::string alphabet;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 4000},
      {"01", 2000},
      {"x", 50},
      {"-_.~", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alphabet);
    const std::string s = rnd::secure_string(c.alphabet, c.length);
    ASSERT_EQ(s.size(), c.length);
    std::set<char> used;
    for (const char ch : s) {
      ASSERT_NE(c.alphabet.find(ch), std::string::npos) << "unexpected " << static_cast<int>(ch);
      used.insert(ch);
    }
    // Every character is reachable, including the last one of the alphabet.
    EXPECT_EQ(used.size(), std::set<char>(c.alphabet.begin(), c.alphabet.end()).size());
  }
  EXPECT_EQ(rnd::secure_string("abc", 0), "");
  EXPECT_NE(rnd::secure_string("abcdefghijklmnop", 32), rnd::secure_string("abcdefghijklmnop", 32));
}

TEST(RandomDeathTest, RefusesImpossibleRequests) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An empty secret or a value outside [0, 0) must never be handed out as if it were sound.
  EXPECT_DEATH((void)rnd::secure_uniform(0), "bound");
  EXPECT_DEATH((void)rnd::secure_string("", 8), "alphabet");
}

}  // namespace
