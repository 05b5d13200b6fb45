/*
 * Checks how a credential is sealed into nonce, tag and ciphertext hex and opened again, along
 * with the exact error texts. Good values come from seal under kKey; the table tests then take
 * such a value apart with parts_of, damage one piece, rebuild it with joined and hand it to
 * decrypt_value. The expected errors also fix an order: the shape of the text is judged first,
 * then the hex and the lengths, then authentication, and UTF-8 last. A damaged input therefore has
 * to be valid for the earlier steps to reach the step it is meant to test.
 */
#include "discord_bot/crypto.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace qbh::discord_bot;

// The bytes count up from the fill value, so key_of(1) is 1, 2, 3 and so on, while key_of(2)
// starts at 2 and differs from it at each position.
SecretKey key_of(std::uint8_t fill) {
  SecretKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(fill + i);
  return key;
}

const SecretKey kKey = key_of(1);
const SecretKey kOtherKey = key_of(2);

std::string seal(const std::string& plain) {
  auto sealed = encrypt_value(plain, kKey);
  // EXPECT is used because the fatal ASSERT macros cannot appear in a function that returns a
  // value.
  EXPECT_TRUE(sealed.ok()) << sealed.error();
  return *sealed;
}

// Cuts at the first two colons only, so any further colon stays in the third part. The input must
// hold at least two colons for the three parts to be meaningful.
std::vector<std::string> parts_of(const std::string& sealed) {
  const auto first = sealed.find(':');
  const auto second = sealed.find(':', first + 1);
  return {sealed.substr(0, first), sealed.substr(first + 1, second - first - 1), sealed.substr(second + 1)};
}

std::string joined(const std::vector<std::string>& parts) { return parts[0] + ":" + parts[1] + ":" + parts[2]; }

// The result differs from the input and is still a hex digit, so a changed value passes decoding
// and can only be caught by authentication.
char flipped_digit(char c) { return c == '0' ? '1' : '0'; }

TEST(CredentialSealing, SealedFormIsNonceTagCiphertextInLowerCaseHex) {
  const std::string token = "MTA5OTk4.GxYz12.abcDEF-ghi_jkl";
  const std::string sealed = seal(token);
  const auto parts = parts_of(sealed);
  // Two digits stand for one byte: 12 nonce bytes give 24 digits and 16 tag bytes give 32. The
  // ciphertext is as long as the plaintext, so this 30-character token gives 60.
  EXPECT_EQ(parts[0].size(), 24U);
  EXPECT_EQ(parts[1].size(), 32U);
  EXPECT_EQ(parts[2].size(), token.size() * 2);
  EXPECT_TRUE(std::all_of(sealed.begin(), sealed.end(), [](char c) {
    return c == ':' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  }));
  EXPECT_TRUE(is_encrypted(sealed));
  auto opened = decrypt_value(sealed, kKey);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, token);
}

TEST(CredentialSealing, EverySealingDrawsAFreshNonce) {
  const std::string first = seal("same text");
  const std::string second = seal("same text");
  EXPECT_NE(first, second);
  // Comparing the nonces themselves shows that the difference starts there and not merely
  // somewhere in the sealed text.
  EXPECT_NE(parts_of(first)[0], parts_of(second)[0]);
  EXPECT_EQ(*decrypt_value(first, kKey), "same text");
  EXPECT_EQ(*decrypt_value(second, kKey), "same text");
}

TEST(CredentialSealing, EmptyAndNonAsciiValuesRoundTrip) {
  const std::string empty = seal("");
  // With no plaintext there are no ciphertext digits, but the tag is still present, so the value
  // ends in its second colon.
  EXPECT_THAT(empty, ::testing::MatchesRegex("^[0-9a-f]{24}:[0-9a-f]{32}:$"));
  EXPECT_TRUE(is_encrypted(empty));
  EXPECT_EQ(*decrypt_value(empty, kKey), "");

  // The text has colons of its own; once sealed they are hex digits and cannot be mistaken for
  // separators.
  const std::string arabic = "كلمة:سر:مع:نقطتين";
  EXPECT_EQ(*decrypt_value(seal(arabic), kKey), arabic);
}

// Each case turns a good sealed value (of "hunter2-password") into the text handed to decrypt_value.
struct OpenCase {
  const char* name;
  std::function<std::string(const std::string& good)> make;
  const SecretKey* key;
  std::string expected;  // the plaintext, or the error text
  // Decides how expected is read: as an error text when true, as the plaintext when false.
  bool fails;
};

TEST(CredentialSealing, OpeningTable) {
  const auto upper = [](std::string text) {
    // The unsigned char parameter matters because std::toupper is undefined for negative values.
    // Colons and decimal digits pass through unchanged.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
  };
  const std::vector<OpenCase> cases = {
      {"as sealed", [](const std::string& s) { return s; }, &kKey, "hunter2-password", false},
      {"upper-case digits", upper, &kKey, "hunter2-password", false},
      {"another key", [](const std::string& s) { return s; }, &kOtherKey, kDecryptionFailed, true},
      {"one ciphertext digit changed",
       [](const std::string& s) {
         auto p = parts_of(s);
         // Index 3 is the low digit of the second ciphertext byte; the length and the hex form
         // stay valid.
         p[2][3] = flipped_digit(p[2][3]);
         return joined(p);
       },
       &kKey, kDecryptionFailed, true},
      {"one tag digit changed",
       [](const std::string& s) {
         auto p = parts_of(s);
         p[1][0] = flipped_digit(p[1][0]);
         return joined(p);
       },
       &kKey, kDecryptionFailed, true},
      {"one nonce digit changed",
       [](const std::string& s) {
         auto p = parts_of(s);
         p[0][5] = flipped_digit(p[0][5]);
         return joined(p);
       },
       &kKey, kDecryptionFailed, true},
      {"ciphertext cut by one byte",
       [](const std::string& s) { return s.substr(0, s.size() - 2); },
       &kKey, kDecryptionFailed, true},
      {"ciphertext cut by one digit", [](const std::string& s) { return s.substr(0, s.size() - 1); }, &kKey,
       kHexOddLength, true},
      {"ciphertext gone",
       [](const std::string& s) {
         auto p = parts_of(s);
         // What remains is the correct form of a sealed empty string, so the tag is what exposes
         // the loss, not the format check.
         p[2].clear();
         return joined(p);
       },
       &kKey, kDecryptionFailed, true},
      {"tag and ciphertext gone", [](const std::string& s) { return parts_of(s)[0]; }, &kKey, kInvalidSealedFormat,
       true},
      {"only one colon", [](const std::string& s) { return parts_of(s)[0] + ":" + parts_of(s)[1]; }, &kKey,
       kInvalidSealedFormat, true},
      {"empty text", [](const std::string&) { return std::string(); }, &kKey, kInvalidSealedFormat, true},
      {"a fourth part fails in the ciphertext's decoding", [](const std::string& s) { return s + ":0"; }, &kKey,
       "Invalid hex at position 32: invalid digit found in string", true},
      {"nonce of 22 digits",
       [](const std::string& s) {
         auto p = parts_of(s);
         // An even count keeps the hex valid: 22 digits decode to 11 bytes, and only then does the
         // length check fail.
         p[0].resize(22);
         return joined(p);
       },
       &kKey, "Invalid nonce length: 11 (expected 12)", true},
      {"tag of 30 digits",
       [](const std::string& s) {
         auto p = parts_of(s);
         p[1].resize(30);
         return joined(p);
       },
       &kKey, "Invalid tag length: 15 (expected 16)", true},
      {"nonce length checked before the tag's",
       [](const std::string& s) {
         auto p = parts_of(s);
         p[0].resize(22);
         p[1].resize(30);
         return joined(p);
       },
       &kKey, "Invalid nonce length: 11 (expected 12)", true},
      {"zz as the nonce", [](const std::string& s) { return "zz:" + parts_of(s)[1] + ":" + parts_of(s)[2]; }, &kKey,
       "Invalid hex at position 0: invalid digit found in string", true},
      {"nonce decoded before the tag",
       [](const std::string& s) { return "zz:0:" + parts_of(s)[2]; },
       &kKey, "Invalid hex at position 0: invalid digit found in string", true},
      {"non-ASCII in the tag",
       [](const std::string& s) {
         auto p = parts_of(s);
         // Two digits are replaced by the two bytes of one accented letter, so the tag keeps its
         // 32 bytes and the failure comes from the digits and not from the length.
         p[1].replace(4, 2, "\xc3\xa9");
         return joined(p);
       },
       &kKey, "Invalid hex at position 4: invalid digit found in string", true},
  };
  // These 16 characters seal to 32 ciphertext digits. Adding ":0" makes a third part of 34
  // characters, an even length, whose first bad pair begins at position 32.
  const std::string good = seal("hunter2-password");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = decrypt_value(c.make(good), *c.key);
    // A mismatch ends the whole test here, which keeps the next line from reading a value or an
    // error that does not exist.
    ASSERT_EQ(opened.ok(), !c.fails) << (opened.ok() ? *opened : opened.error());
    EXPECT_EQ(c.fails ? opened.error() : *opened, c.expected);
  }
}

TEST(CredentialSealing, PlaintextThatIsNotUtf8IsRefusedAfterAuthentication) {
  // Sealed bytes that are not UTF-8 can only come from outside this program; they still authenticate.
  auto sealed = encrypt_value(std::string("ok\xff\xfe", 4), kKey);
  ASSERT_TRUE(sealed.ok());
  auto opened = decrypt_value(*sealed, kKey);
  ASSERT_FALSE(opened.ok());
  EXPECT_THAT(opened.error(), ::testing::StartsWith("Decrypted data is not valid UTF-8: "));
  // The letters "ok" fill indexes 0 and 1, so the first invalid byte is at index 2.
  EXPECT_THAT(opened.error(), ::testing::HasSubstr("from index 2"));
}

TEST(CredentialSealing, IsEncryptedTable) {
  const std::string nonce(24, 'a');
  // Upper case here and lower case in the nonce, so the accepted rows cover both.
  const std::string tag(32, 'B');
  const struct {
    std::string value;
    bool sealed;
  } cases[] = {
      {nonce + ":" + tag + ":00ff", true},
      {nonce + ":" + tag + ":", true},
      {"MTA5OTk4NzY1NDMyMTA.GxYz12.abcdefghijklmnopqrstuvwxyz0123", false},  // a bot token in clear
      {"plain-password", false},
      {"", false},
      {nonce + ":" + tag, false},
      {nonce + ":" + tag + ":00:ff", false},  // more than two colons
      {nonce.substr(1) + ":" + tag + ":00", false},
      {nonce + ":" + tag + "0:00", false},
      {nonce + ":" + tag + ":0g", false},
      {"g" + nonce.substr(1) + ":" + tag + ":00", false},
      {nonce + ":" + tag + ":0", true},  // odd length still has the form; opening it fails
  };
  for (const auto& c : cases) EXPECT_EQ(is_encrypted(c.value), c.sealed) << c.value;
}

TEST(CredentialSealing, HexDecodeTable) {
  const struct {
    std::string text;
    std::vector<std::uint8_t> bytes;
    // Left empty for rows that must decode. The position in an error is that of the pair's first
    // character: "00112x" reports 4 although the x is at 5.
    std::string error;
  } cases[] = {
      {"", {}, ""},
      {"00ff7A", {0x00, 0xff, 0x7a}, ""},
      {"abc", {}, kHexOddLength},
      {"0g", {}, "Invalid hex at position 0: invalid digit found in string"},
      {"00112x", {}, "Invalid hex at position 4: invalid digit found in string"},
      {"0:", {}, "Invalid hex at position 0: invalid digit found in string"},
      {"00\xc3\xa9", {}, "Invalid hex at position 2: invalid digit found in string"},
      {"zzz", {}, kHexOddLength},  // length is checked first
      {" 0", {}, "Invalid hex at position 0: invalid digit found in string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = hex_decode(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      EXPECT_EQ(*decoded, c.bytes);
    } else {
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
}

TEST(CredentialSealing, ErrorTextsNeverCarryTheValue) {
  const std::string secret = "super-secret-token-value";
  auto sealed = seal(secret);
  // The wrong key makes even the untouched value fail. The other attempts fail elsewhere: ":zz"
  // extends 48 ciphertext digits to 51, an odd length, and the bare secret has no colons at all.
  for (const std::string& attempt : {sealed, sealed.substr(0, sealed.size() - 2), sealed + ":zz", secret}) {
    auto opened = decrypt_value(attempt, kOtherKey);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().find(secret), std::string::npos);
    // The ciphertext digits must stay out of the message too, not just the plaintext.
    EXPECT_EQ(opened.error().find(parts_of(sealed)[2]), std::string::npos);
  }
}

}  // namespace
