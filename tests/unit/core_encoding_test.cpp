/*
 * Compares hex, base64, base64url, SHA-256 and percent encoding with known texts, and checks what
 * the decoders refuse. The known pairs catch a mistake that an encoder and its decoder share,
 * which a round trip would hide, while the round trips reach byte values the pairs leave out.
 * Decoders return a Result, so ok() is asserted before the bytes are read. The refusal tables fix
 * the exact message and also which error wins when an input has several.
 */
#include "core/digest.hpp"
#include "core/encoding.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

namespace enc = qbh::encoding;

// Copies by range, so NUL bytes inside the data are kept.
std::string text_of(const enc::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

enc::Bytes all_byte_values() {
  enc::Bytes bytes;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  return bytes;
}

// ---- hex -------------------------------------------------------------------------------------------

TEST(EncodingHex, EncodesLowerCaseHighNibbleFirst) {
  // 0x7f and 0x80 lie on either side of the sign bit, where a signed byte would give wrong digits.
  const enc::Bytes bytes{0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(enc::hex_encode(bytes), "00017f80abff");
  EXPECT_EQ(enc::hex_encode({}), "");
}

TEST(EncodingHex, RoundTripsEveryByteAndAcceptsEitherCase) {
  const enc::Bytes bytes = all_byte_values();
  const std::string hex = enc::hex_encode(bytes);
  // Two digits for each of the 256 values.
  ASSERT_EQ(hex.size(), 512U);

  auto lower = enc::hex_decode(hex);
  ASSERT_TRUE(lower.ok()) << lower.error();
  EXPECT_EQ(*lower, bytes);

  std::string upper = hex;
  // The cast is needed because toupper is undefined for negative values other than EOF, and char
  // may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto decoded_upper = enc::hex_decode(upper);
  ASSERT_TRUE(decoded_upper.ok()) << decoded_upper.error();
  EXPECT_EQ(*decoded_upper, bytes);

  auto mixed = enc::hex_decode("aBcD");
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(*mixed, (enc::Bytes{0xab, 0xcd}));
}

TEST(EncodingHex, RejectsBadInput) {
  struct Case {
    std::string input;
    std::string error;
  };
  // A message gives the byte's value in decimal and its offset from zero: the "g" of "0g" is 103
  // at offset 1. A "0x" prefix is not accepted, and 0xff must be reported as 255, not as a
  // negative number.
  const std::vector<Case> cases = {
      {"abc", "Invalid input length"},
      {"0", "Invalid input length"},
      {"0g", "Invalid symbol 103, offset 1."},
      {"0x00", "Invalid symbol 120, offset 1."},
      {"00 11", "Invalid symbol 32, offset 2."},
      {"ab:", "Invalid symbol 58, offset 2."},  // a bad symbol is named even when the length is odd too
      {"\xff\xff", "Invalid symbol 255, offset 0."},
      {std::string("a\0", 2), "Invalid symbol 0, offset 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto decoded = enc::hex_decode(c.input);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

// ---- base64 ----------------------------------------------------------------------------------------

struct Vector {
  std::string plain;
  std::string standard;
  // Holds no padding; the padded form is built from the difference in length to standard.
  std::string url;
};

// RFC 4648 section 10, plus inputs whose symbols differ between the two alphabets.
const std::vector<Vector>& vectors() {
  static const std::vector<Vector> kVectors = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xef\xbe", "++++", "----"},
      {"\xff\xff\xff", "////", "____"},
      {"\xfb\xff", "+/8=", "-_8"},
      {std::string("\0\0", 2), "AAA=", "AAA"},
  };
  return kVectors;
}

TEST(EncodingBase64, MatchesKnownVectorsBothWays) {
  for (const Vector& v : vectors()) {
    SCOPED_TRACE(v.standard);
    EXPECT_EQ(enc::base64_encode(enc::as_bytes(v.plain)), v.standard);
    EXPECT_EQ(enc::base64url_encode(enc::as_bytes(v.plain)), v.url);

    auto standard = enc::base64_decode(v.standard);
    ASSERT_TRUE(standard.ok()) << standard.error();
    EXPECT_EQ(text_of(*standard), v.plain);

    auto url = enc::base64url_decode(v.url);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(text_of(*url), v.plain);
  }
}

TEST(EncodingBase64, UrlDecodeAcceptsCanonicalPadding) {
  for (const Vector& v : vectors()) {
    SCOPED_TRACE(v.standard);
    std::string padded = v.url;
    // "Zg" against "Zg==" adds two signs, and "Zm9v" against itself adds none.
    padded.append(v.standard.size() - v.url.size(), '=');
    auto decoded = enc::base64url_decode(padded);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(text_of(*decoded), v.plain);
  }
}

TEST(EncodingBase64, RoundTripsEveryByteAtEveryTailLength) {
  const enc::Bytes all = all_byte_values();
  // The lengths 250 to 256 leave remainders of 1, 2 and 0 when divided by 3, so each kind of last
  // group is met, and the longest one includes the byte 255.
  for (std::size_t length = 250; length <= all.size(); ++length) {
    SCOPED_TRACE(length);
    const enc::Bytes bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    auto standard = enc::base64_decode(enc::base64_encode(bytes));
    ASSERT_TRUE(standard.ok()) << standard.error();
    EXPECT_EQ(*standard, bytes);
    auto url = enc::base64url_decode(enc::base64url_encode(bytes));
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(*url, bytes);
  }
}

struct BadCase {
  std::string input;
  std::string error;
};

// Takes the decoder as a function pointer so both alphabets share the checks. A failed ASSERT
// leaves only this helper, skipping the rest of its table.
void expect_rejected(const std::vector<BadCase>& cases, qbh::Result<enc::Bytes> (*decode)(std::string_view)) {
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.input);
    auto decoded = decode(c.input);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

// A symbol outside the alphabet is reported first, even after padding: "Zg=!" names the "!", while
// "Zg=a" is a padding error. A single symbol left over is a length error, since its 6 bits cannot
// fill a byte. In "Zh==" two symbols carry 12 bits for one byte, so the last 4 must be zero; "h"
// is 33, or 100001, and leaves a 1 there, while "g" is 32 and passes.
TEST(EncodingBase64, StandardDecodeIsStrict) {
  expect_rejected(
      {
          {"Zm9v!mFy", "Invalid symbol 33, offset 4."},
          {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
          {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
          {"-_8=", "Invalid symbol 45, offset 0."},  // URL-safe symbols are not standard
          {"\xc3\xa9" "AA", "Invalid symbol 195, offset 0."},
          {"Zm9vYg", "Invalid padding"},  // padding is required
          {"Zm8", "Invalid padding"},
          {"Zm9vYg=", "Invalid padding"},
          {"Zm9vYg===", "Invalid padding"},
          {"Zm9v====", "Invalid padding"},
          {"=", "Invalid padding"},
          {"Zg=a", "Invalid padding"},  // data after padding
          {"Zg==Zg==", "Invalid padding"},
          {"Zg=!", "Invalid symbol 33, offset 3."},
          {"Zm9vY", "Invalid input length"},
          {"Z===", "Invalid input length"},
          {"Zh==", "Invalid last symbol 104, offset 1."},  // stray bits would let two texts decode alike
          {"Zm9=", "Invalid last symbol 57, offset 2."},
      },
      &enc::base64_decode);
}

// Padding is either left out or complete: "Zg" and "Zg==" decode, but "Zg=" and "Zg===" do not.
// The unused bits must be zero here too.
TEST(EncodingBase64, UrlDecodeIsStrictExceptForOptionalPadding) {
  expect_rejected(
      {
          {"+/8", "Invalid symbol 43, offset 0."},  // standard symbols are not URL-safe
          {"Zm9v.mFy", "Invalid symbol 46, offset 4."},
          {"Zg=", "Invalid padding"},
          {"Zg===", "Invalid padding"},
          {"Zm9v=", "Invalid padding"},
          {"Zg=a", "Invalid padding"},
          {"Z", "Invalid input length"},
          {"Zm9vY", "Invalid input length"},
          {"Zh", "Invalid last symbol 104, offset 1."},
          {"Zm9", "Invalid last symbol 57, offset 2."},
      },
      &enc::base64url_decode);
}

// ---- SHA-256 ---------------------------------------------------------------------------------------

TEST(DigestSha256, MatchesKnownVectors) {
  struct Case {
    std::string input;
    std::string hex;
  };
  // The third text is 56 bytes long, so the end bit and the length no longer fit in its 64-byte
  // block and a second one is needed. The last text fills 15625 blocks exactly.
  const std::vector<Case> cases = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // Keeps a million letters out of a failure message.
    SCOPED_TRACE(c.input.substr(0, 64));
    EXPECT_EQ(enc::hex_encode(qbh::digest::sha256(enc::as_bytes(c.input))), c.hex);
  }
}

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  struct Case {
    std::string input;
    std::string encoded;
  };
  // A space becomes %20 and never "+", and a "+" or "%" in the input is encoded itself. Encoding
  // goes byte by byte, so a two-byte character gives two escapes, with upper-case digits unlike
  // those of hex_encode.
  const std::vector<Case> cases{
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"100% & more=yes;+", "100%25%20%26%20more%3Dyes%3B%2B"},
      {std::string("nul\0byte", 8), "nul%00byte"},
      {"\xc3\xa9\xff", "%C3%A9%FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(enc::percent_encode(c.input), c.encoded);
  }
}

}  // namespace
