/*
 * Checks that X25519 key pairs are derived, decoded and kept correctly by driving the key
 * functions against real files in throwaway folders. The tests write or omit a JSON store, load
 * through a recording shell, then compare the answer with the bytes on disk. That separates three
 * outcomes: a usable pair comes back untouched, an unusable pair is replaced and saved, and a
 * store of the wrong shape is an error that changes nothing. The content has to be in place before
 * the first load of a shell.
 */
#include "wireguard/keys.hpp"

#include "core/encoding.hpp"
#include "core/json_parse.hpp"
#include "shell/recording_shell.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;
using testing::mode_of;
using testing::read_text;
using testing::write_text;
using wireguard::WgKeyPair;

// A fresh shell over fresh folders per case: the shell keeps a store open once read.
class KeyStore : public ::testing::Test {
 protected:
  stdfs::path key_file() const { return xdg.app_data_dir() / "wireguard-keys.json"; }
  void store(const std::string& content) {
    stdfs::create_directories(xdg.app_data_dir());
    write_text(key_file(), content);
  }
  // Reads the disk and not the shell, so it shows what was really saved. The parse result is
  // dereferenced unchecked, so the file must exist and hold valid JSON.
  Json stored() const { return *json_parse::parse(read_text(key_file())); }
  Result<WgKeyPair> load() { return wireguard::load_or_create_wg_keys(shell); }

  testing::XdgSandbox xdg;
  shell::RecordingShell shell;
};

// Counts of 31, 32 and 33 all encode to 44 characters and differ only in their padding (two, one
// and no equals signs). The length of the text therefore cannot tell a key of the wrong size.
std::string base64_of_bytes(std::size_t count, std::uint8_t fill) {
  return encoding::base64_encode(std::vector<std::uint8_t>(count, fill));
}

// A valid pair made independently of the store: the public key of a fixed private key.
WgKeyPair fixed_pair(std::uint8_t fill) {
  wireguard::RawKey private_key{};
  private_key.fill(fill);
  return {encoding::base64_encode(private_key), encoding::base64_encode(wireguard::derive_public_key(private_key))};
}

// A store file holding `content` in fresh folders, read by a fresh shell.
struct FreshStore {
  explicit FreshStore(const Json& content) {
    stdfs::create_directories(sandbox.app_data_dir());
    write_text(file, content.dump());
  }
  Result<WgKeyPair> load() { return wireguard::load_or_create_wg_keys(shell); }
  // Members are built in this order and destroyed in reverse: the folders exist before the shell
  // and outlive it, and the file path is derived from them. The constructor body writes the
  // content after all three are ready.
  testing::XdgSandbox sandbox;
  shell::RecordingShell shell;
  stdfs::path file = sandbox.app_data_dir() / "wireguard-keys.json";
};

// A key that does not decode makes the answer false, and the short circuit keeps the failed result
// from being dereferenced. Otherwise the public key is derived again and compared as raw bytes.
bool belongs_together(const WgKeyPair& pair) {
  auto private_key = wireguard::decode_stored_key(pair.private_key, "private");
  auto public_key = wireguard::decode_stored_key(pair.public_key, "public");
  return private_key && public_key && wireguard::derive_public_key(*private_key) == *public_key;
}

TEST(KeyDerivation, MatchesTheX25519TestVector) {
  // RFC 7748, section 6.1: Alice's key pair.
  auto private_key = encoding::hex_decode("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  ASSERT_TRUE(private_key.ok());
  wireguard::RawKey raw{};
  // The decoder returns a buffer of variable length while derivation takes a fixed array. The copy
  // fits because 64 hex digits give 32 bytes.
  std::copy(private_key->begin(), private_key->end(), raw.begin());
  EXPECT_EQ(encoding::hex_encode(wireguard::derive_public_key(raw)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(KeyDecoding, RefusesWhatIsNotThirtyTwoBytesOfCanonicalBase64) {
  struct Case {
    std::string text;
    std::optional<std::string> error;
  };
  // Wrong sizes and wrong encodings get different messages. Cutting the 44 characters to 43 drops
  // only the padding sign, which is still refused; the last case keeps the length but starts with
  // a character outside the alphabet.
  const std::vector<Case> cases = {
      {base64_of_bytes(32, 7), std::nullopt},
      {base64_of_bytes(31, 7), "public key must be 32 bytes"},
      {base64_of_bytes(33, 7), "public key must be 32 bytes"},
      {base64_of_bytes(32, 7).substr(0, 43), "Invalid public key encoding: "},
      {"!" + base64_of_bytes(32, 7).substr(1), "Invalid public key encoding: "},
  };
  for (const auto& c : cases) {
    auto decoded = wireguard::decode_stored_key(c.text, "public");
    if (!c.error) {
      EXPECT_TRUE(decoded.ok()) << c.text;
    } else {
      ASSERT_FALSE(decoded.ok()) << c.text;
      // Searching backwards from position 0 is a prefix test, so the detail after an encoding
      // message is left open.
      EXPECT_EQ(decoded.error().rfind(*c.error, 0), 0U) << decoded.error();
    }
  }
}

TEST_F(KeyStore, NewPairIsSavedPrivatelyAndAnsweredAgain) {
  auto first = load();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->private_key.size(), 44U);
  EXPECT_TRUE(belongs_together(*first));
  EXPECT_EQ(mode_of(key_file()), 0600U);
  EXPECT_EQ(stored()["private_key"], first->private_key);
  EXPECT_EQ(stored()["public_key"], first->public_key);

  auto second = load();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->private_key, first->private_key);
  EXPECT_EQ(second->public_key, first->public_key);
}

// With all bits set, clamping would change the first and last byte of the private key, so an
// answer that had been normalised would not match. The extra member would be lost if the file were
// rebuilt from the pair alone.
TEST_F(KeyStore, StoredPairIsAnsweredExactlyAndTheFileLeftAlone) {
  // Stored as drawn: an unclamped private key is valid, and the texts come back as written.
  const WgKeyPair pair = fixed_pair(0xFF);
  const std::string content = Json{{"public_key", pair.public_key}, {"private_key", pair.private_key}, {"other", 1}}.dump();
  store(content);
  auto loaded = load();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->private_key, pair.private_key);
  EXPECT_EQ(loaded->public_key, pair.public_key);
  EXPECT_EQ(read_text(key_file()), content);
}

// Every case holds a well-formed or nearly well-formed private key, yet none is repaired. Even
// where the public key could be derived from it, both halves are drawn anew and saved.
TEST_F(KeyStore, UnusablePairsAreReplacedByANewOne) {
  const WgKeyPair valid = fixed_pair(1);
  const WgKeyPair other = fixed_pair(2);
  const std::vector<std::pair<std::string, Json>> cases = {
      {"only a private key", Json{{"private_key", valid.private_key}}},
      {"keys of two pairs", Json{{"private_key", valid.private_key}, {"public_key", other.public_key}}},
      {"a public key of 31 bytes", Json{{"private_key", valid.private_key}, {"public_key", base64_of_bytes(31, 3)}}},
      {"a private key without its padding",
       Json{{"private_key", valid.private_key.substr(0, 43)}, {"public_key", valid.public_key}}},
      {"a public key that is not base64", Json{{"private_key", valid.private_key}, {"public_key", "not base64!"}}},
  };
  for (const auto& [what, content] : cases) {
    FreshStore store(content);
    auto loaded = store.load();
    ASSERT_TRUE(loaded.ok()) << what << ": " << loaded.error();
    EXPECT_TRUE(belongs_together(*loaded)) << what;
    EXPECT_NE(loaded->private_key, valid.private_key) << what;
    const Json saved = *json_parse::parse(read_text(store.file));
    EXPECT_EQ(saved["private_key"], loaded->private_key) << what;
    EXPECT_EQ(saved["public_key"], loaded->public_key) << what;
  }
}

// A member of the wrong JSON type is not treated like a bad text: it is an error, not a reason to
// draw new keys. The private key is checked first, so two nulls report the private one.
TEST_F(KeyStore, MemberThatIsNotATextIsAnErrorAndNothingIsWritten) {
  const WgKeyPair valid = fixed_pair(1);
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"private_key", 5}, {"public_key", valid.public_key}}, "Invalid private key format"},
      {Json{{"private_key", valid.private_key}, {"public_key", Json::array()}}, "Invalid public key format"},
      {Json{{"private_key", nullptr}, {"public_key", nullptr}}, "Invalid private key format"},
  };
  for (const auto& [content, error] : cases) {
    FreshStore store(content);
    // The second attempt uses the same shell, so a failed load must not leave anything behind that
    // lets the next one succeed.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto loaded = store.load();
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(loaded.error(), error);
    }
    EXPECT_EQ(read_text(store.file), content.dump());
  }
}

// The text lacks its closing brace. Taking it for an empty store would overwrite whatever keys it
// held, so the load must fail instead.
TEST_F(KeyStore, DamagedFileIsAnOpenErrorAndStaysAsItWas) {
  store("{\"private_key\": \"abc\"");
  auto loaded = load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().rfind("Failed to open key store: ", 0), 0U) << loaded.error();
  EXPECT_EQ(read_text(key_file()), "{\"private_key\": \"abc\"");
}

}  // namespace
}  // namespace qbh
