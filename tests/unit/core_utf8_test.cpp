/*
 * Runs hand-built byte strings through the UTF-8 checker and the lossy converter, then random
 * bytes through both together. Ill-formed input is written as raw escapes, and each table pins
 * either the exact error text or the exact replaced output. hex_of makes bytes printable, so a
 * failure message stays legible when the text under test is not valid UTF-8. The last test has no
 * expected output of its own: it uses the checker as judge of the converter, and so leans on the
 * tables before it.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/random.hpp"

namespace {

namespace utf8 = qbh::utf8;

// The bits of 0xFFFD split into 1111, 111111 and 111101, which give the bytes EF, BF and BD.
const std::string kFffd = "\xEF\xBF\xBD";

// Two digits a byte with a blank between bytes: é gives "C3 A9", and an empty string stays empty.
std::string hex_of(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    // A plain char may be signed; without the cast, 0xC3 would be negative and the shift would
    // give an index outside the digits.
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

TEST(Utf8Validate, AcceptsWellFormedText) {
  // The entry with a NUL states its length, 3 + 1 + 6 = 10 bytes, because a bare literal would be
  // cut at the NUL.
  const std::vector<std::string> valid = {
      "",
      "plain ascii",
      std::string("nul\0inside", 10),
      "\x7F",
      "\xC2\x80",                      // U+0080, smallest two-byte form
      "caf\xC3\xA9",                   // é
      "\xDF\xBF",                      // U+07FF
      "\xE0\xA0\x80",                  // U+0800, smallest three-byte form
      "\xE2\x82\xAC",                  // €
      "\xED\x9F\xBF",                  // U+D7FF, just below the surrogates
      "\xEE\x80\x80",                  // U+E000, just above them
      "\xEF\xBF\xBF",                  // U+FFFF
      "\xF0\x90\x80\x80",              // U+10000, smallest four-byte form
      "\xF0\x9F\x98\x80 \xF0\x90\x8D\x88",
      "\xF4\x8F\xBF\xBF",              // U+10FFFF, the last code point
      "\xEF\xBF\xBD",                  // U+FFFD itself
  };
  for (const std::string& s : valid) {
    SCOPED_TRACE(hex_of(s));
    const auto result = utf8::validate(s);
    // The streamed part is evaluated only when the check fails, so a good result is not asked for
    // its error.
    EXPECT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(utf8::is_valid(s));
    EXPECT_EQ(utf8::to_lossy(s), s);
  }
}

TEST(Utf8Validate, DescribesFirstBadSequence) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  // An index counts bytes, not characters: after a two-byte é the stray 0x80 is at index 2. The
  // length covers the bytes that could still have begun a character, so E2 82 before "A" gives 2,
  // but E0 80 gives 1. Literals such as "\xC3" "A" are split because a hex escape would swallow
  // the A as another digit.
  const std::vector<Case> cases = {
      {"stray continuation", "ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"overlong NUL", "\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong two-byte", "x\xC1\xBF", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"overlong three-byte", "\xE0\x80\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong U+07FF", "\xE0\x9F\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"high surrogate", "a\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"low surrogate", "\xED\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"lead F5", "\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"byte FF", "ok\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"two-byte cut by ascii", "\xC3" "A", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"three-byte cut by ascii", "\xE2\x82" "A", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"four-byte cut by ascii", "\xF0\x9F\x98" "A", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"four-byte cut by a lead", "\xF0\x9F\xF0\x9F\x98\x80", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"first error wins", "\xC3\xA9\x80\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"truncated two-byte", "abc\xC3", "incomplete utf-8 byte sequence from index 3"},
      {"truncated three-byte", "\xE2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"truncated four-byte", "\xC3\xA9\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 2"},
      // A cut-off surrogate or overlong is already wrong at its second byte, not merely incomplete.
      {"truncated surrogate", "\xED\xA0", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"truncated overlong", "\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"truncated above U+10FFFF", "\xF4\x90", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(utf8::is_valid(c.bytes));
    const auto result = utf8::validate(c.bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalSubpart) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  const std::string r = kFffd;
  // In the first case F1 80 80, E1 80 and C2 are each cut off by the next byte, which gives three
  // marks before the "b". E0 80 AF also gives three, since 80 cannot follow E0 and so no two of
  // its bytes belong together.
  const std::vector<Case> cases = {
      // The worked example of the Unicode standard's "maximal subpart" practice.
      {"unicode example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"surrogate: three subparts", "\xED\xA0\x80", r + r + r},
      {"overlong two-byte", "\xC0\xAF", r + r},
      {"overlong three-byte", "\xE0\x80\xAF", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"lead F5 and FF", "\xF5\xFF", r + r},
      {"truncated at end", "ab\xF0\x9F\x98", "ab" + r},
      {"truncated before ascii", "\xE2\x82" "z", r + "z"},
      {"truncated before valid", "\xF0\x9F\xC3\xA9", r + "\xC3\xA9"},
      {"run of continuations", "\x80\x80\x80", r + r + r},
      {"valid kept around bad", "\xC3\xA9\xFF\xE2\x82\xAC", "\xC3\xA9" + r + "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lossy = utf8::to_lossy(c.bytes);
    // Compared as hex, so a mismatch shows the differing bytes.
    EXPECT_EQ(hex_of(lossy), hex_of(c.expected));
  }
}

TEST(Utf8Lossy, AlwaysYieldsValidTextFromArbitraryBytes) {
  constexpr int kRounds = 200;
  constexpr std::size_t kLength = 256;
  for (int n = 0; n < kRounds; ++n) {
    const auto raw = qbh::random::secure_bytes(kLength);
    const std::string bytes(raw.begin(), raw.end());
    const std::string lossy = utf8::to_lossy(bytes);
    // The input is drawn anew each round, so the message carries its bytes; a failure could not be
    // replayed without them.
    ASSERT_TRUE(utf8::is_valid(lossy)) << hex_of(bytes);
    // Valid input passes through unchanged, so a second pass changes nothing.
    ASSERT_EQ(utf8::to_lossy(lossy), lossy);
  }
}

}  // namespace
