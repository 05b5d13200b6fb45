/*
 * Checks the encryption of small secrets under a key kept in a file: protect makes the key on
 * first use and returns a blob, unprotect opens it again. The tests pin the blob layout with a
 * separate OpenSSL decryption, the permissions and lifetime of the key file, and the exact error
 * for each kind of damage. Instances share nothing but the key file, so a blob made by one must
 * open in another on the same path. A missing or wrongly sized key must give an error and leave
 * the disk as it was.
 */
#include "platform/data_protection.hpp"

#include "core/random.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <openssl/evp.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace qbh::platform {
namespace {

namespace stdfs = std::filesystem;
using qbh::testing::mode_of;
using qbh::testing::read_text;
using qbh::testing::TempDir;
using qbh::testing::write_text;
using ::testing::HasSubstr;

using Bytes = std::vector<std::uint8_t>;

// Header, IV and tag: 32 bytes added to every payload, and so also the smallest valid blob, made
// from an empty payload.
constexpr std::size_t kOverhead = 4 + 12 + 16;
// Damage and a wrong key give the same message, since a failed tag check cannot tell them apart.
constexpr const char* kNotAuthenticated = "data protection: blob could not be authenticated";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }


// The test framework builds a new fixture for each test, so each one starts without a key file.
class PlatformDataProtection : public ::testing::Test {
 protected:
  TempDir dir_;
  // The key sits in folders that do not exist yet, as on a first start.
  stdfs::path key_file_ = dir_ / "app" / "secrets" / kProtectionKeyFileName;
};

TEST_F(PlatformDataProtection, RoundTripsAnyPayload) {
  DataProtection protection(key_file_);
  // Empty, short, and longer than several of the cipher's internal chunks.
  const Bytes payloads[] = {Bytes{}, bytes_of("hunter2"), random::secure_bytes((3u << 20) + 5)};
  for (const auto& plain : payloads) {
    SCOPED_TRACE(plain.size());
    auto blob = protection.protect(plain);
    ASSERT_TRUE(blob.ok()) << blob.error();
    EXPECT_EQ(blob->size(), plain.size() + kOverhead);
    EXPECT_EQ(Bytes(blob->begin(), blob->begin() + 4), Bytes({'Q', 'B', 'P', 1}));
    auto back = protection.unprotect(*blob);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(*back == plain);
  }
}

// Decrypts a blob without the module, from the stored layout: header, IV, cipher text, tag, with the
// header authenticated. Blobs outlive program versions, so the layout must not drift.
std::optional<Bytes> open_independently(const std::string& key, const Bytes& blob, std::size_t aad_size) {
  // The unique_ptr frees the context on both the failing and the normal return.
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                &EVP_CIPHER_CTX_free);
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  // The blob must be at least kOverhead bytes long, as nothing here checks it.
  Bytes tag(blob.end() - 16, blob.end());
  // Room for the plain text plus one spare cipher block. For the 12 bytes of "layout check" the
  // blob is 44 bytes, this buffer 28, and the resize below brings it back to 12.
  Bytes plain(blob.size() - kOverhead + 16);
  int size = 0;
  int tail = 0;
  // The order matters: key and IV first, then the header as authenticated data (a null output
  // marks it as such), then the cipher text, and the tag before the final call. Only that final
  // call verifies the tag, so the bytes in plain mean nothing until it returns 1. The second
  // update overwrites size, which then holds the plain text length alone.
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key_bytes, blob.data() + 4) != 1 ||
      (aad_size > 0 &&
       EVP_DecryptUpdate(context.get(), nullptr, &size, blob.data(), static_cast<int>(aad_size)) != 1) ||
      EVP_DecryptUpdate(context.get(), plain.data(), &size, blob.data() + 16,
                        static_cast<int>(blob.size() - kOverhead)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), plain.data() + size, &tail) != 1) {
    return std::nullopt;
  }
  plain.resize(static_cast<std::size_t>(size + tail));
  return plain;
}

TEST_F(PlatformDataProtection, BlobLayoutIsHeaderIvCipherTextTagWithTheHeaderAuthenticated) {
  const Bytes plain = bytes_of("layout check");
  auto blob = DataProtection(key_file_).protect(plain);
  ASSERT_TRUE(blob.ok()) << blob.error();
  const std::string key = read_text(key_file_);
  EXPECT_EQ(open_independently(key, *blob, 4), plain);
  // Same key, IV, cipher text and tag, but with the header left out of the authenticated data;
  // success here would mean the header could be altered unnoticed.
  EXPECT_EQ(open_independently(key, *blob, 0), std::nullopt);  // the tag covers the header too
}

TEST_F(PlatformDataProtection, EachBlobHasItsOwnIvAndHidesThePlainText) {
  DataProtection protection(key_file_);
  const Bytes plain = bytes_of("the same secret, twice over");
  auto first = protection.protect(plain);
  auto second = protection.protect(plain);
  ASSERT_TRUE(first.ok() && second.ok());
  // Equal input under one key must still give different blobs, because repeating an IV under the
  // same key breaks GCM.
  EXPECT_NE(*first, *second);
  const std::string text(first->begin(), first->end());
  EXPECT_THAT(text, ::testing::Not(HasSubstr("secret")));
}

TEST_F(PlatformDataProtection, KeyFileIsPrivateAndKeptAcrossInstances) {
  auto blob = DataProtection(key_file_).protect(bytes_of("kept"));
  ASSERT_TRUE(blob.ok()) << blob.error();
  EXPECT_EQ(mode_of(key_file_), 0600u);
  EXPECT_EQ(mode_of(key_file_.parent_path()), 0700u);
  // Both missing folders have to be created private, not just the innermost one.
  EXPECT_EQ(mode_of(key_file_.parent_path().parent_path()), 0700u);
  EXPECT_EQ(stdfs::file_size(key_file_), 32u);
  // Only the key itself is left in the folder: no staging file.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(key_file_.parent_path()), stdfs::directory_iterator()), 1);

  // Taken before further instances run, to show that neither unprotect nor another protect
  // rewrites the key. A new key would make all earlier blobs unreadable.
  const std::string key = read_text(key_file_);
  auto back = DataProtection(key_file_).unprotect(*blob);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, bytes_of("kept"));
  ASSERT_TRUE(DataProtection(key_file_).protect(bytes_of("more")).ok());
  EXPECT_EQ(read_text(key_file_), key);
}

TEST_F(PlatformDataProtection, DamagedOrForeignBlobsAreErrors) {
  DataProtection protection(key_file_);
  const Bytes plain = bytes_of("payload of some length");
  auto made = protection.protect(plain);
  ASSERT_TRUE(made.ok()) << made.error();
  const Bytes blob = *made;

  struct Case {
    const char* name;
    Bytes blob;
    std::string error;
  };
  // Works on a copy, so each case differs from the intact blob by a single bit.
  auto flipped = [&blob](std::size_t at) {
    Bytes copy = blob;
    copy[at] ^= 0x01;
    return copy;
  };
  // Size, magic and version are checked before any decryption, hence their own messages. Flipping
  // the low bit of version 1 gives the 0 in the error text. The payload has 22 bytes, so the blob
  // cut by one still has 53, passes the size check and fails only at the tag. The plain text case
  // is longer than 32 bytes for the same reason, to reach the magic check.
  const Case cases[] = {
      {"magic", flipped(0), "data protection: not a protected blob"},
      {"version", flipped(3), "data protection: blob version 0 is not supported"},
      {"iv", flipped(4), kNotAuthenticated},
      {"cipher text", flipped(4 + 12 + 3), kNotAuthenticated},
      {"tag", flipped(blob.size() - 1), kNotAuthenticated},
      {"cut short", Bytes(blob.begin(), blob.end() - 1), kNotAuthenticated},
      {"too short", Bytes(blob.begin(), blob.begin() + kOverhead - 1),
       "data protection: blob is too short (31 bytes, at least 32)"},
      {"empty", Bytes{}, "data protection: blob is too short (0 bytes, at least 32)"},
      {"plain bytes", bytes_of("this is plain text and not a protected blob at all"),
       "data protection: not a protected blob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto back = protection.unprotect(c.blob);
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error(), c.error);
  }
  // The untouched blob still opens, so the errors above came from the damage, and failed attempts
  // did not spoil the instance.
  EXPECT_TRUE(protection.unprotect(blob).ok());
}

TEST_F(PlatformDataProtection, ABlobFromAnotherKeyIsAnError) {
  auto blob = DataProtection(key_file_).protect(bytes_of("mine"));
  ASSERT_TRUE(blob.ok()) << blob.error();
  DataProtection other(dir_ / "other" / kProtectionKeyFileName);
  // Makes the second key exist; without it unprotect would fail for a missing key file instead of
  // a wrong key.
  ASSERT_TRUE(other.protect(bytes_of("theirs")).ok());
  auto back = other.unprotect(*blob);
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error(), kNotAuthenticated);
}

TEST_F(PlatformDataProtection, UnprotectWithoutAKeyFileFailsAndCreatesNone) {
  // A well-formed blob made under a key elsewhere, so the missing key file is the only thing left
  // to fail on.
  auto blob = DataProtection(dir_ / "elsewhere" / kProtectionKeyFileName).protect(bytes_of("x"));
  ASSERT_TRUE(blob.ok()) << blob.error();
  auto back = DataProtection(key_file_).unprotect(*blob);
  ASSERT_FALSE(back.ok());
  EXPECT_THAT(back.error(), HasSubstr("does not exist"));
  EXPECT_FALSE(stdfs::exists(key_file_));
  EXPECT_FALSE(stdfs::exists(key_file_.parent_path()));
}

TEST_F(PlatformDataProtection, AKeyFileOfTheWrongSizeIsNeverReplaced) {
  auto foreign = DataProtection(dir_ / "elsewhere" / kProtectionKeyFileName).protect(bytes_of("x"));
  ASSERT_TRUE(foreign.ok()) << foreign.error();
  // Empty, one byte short and one byte long. Replacing such a file could destroy a key that is
  // still recoverable, so both calls must refuse and leave its content alone.
  for (const std::string& content : {std::string(), std::string(31, 'k'), std::string(33, 'k')}) {
    SCOPED_TRACE(content.size());
    write_text(key_file_, content);
    DataProtection protection(key_file_);
    auto blob = protection.protect(bytes_of("x"));
    ASSERT_FALSE(blob.ok());
    EXPECT_THAT(blob.error(), HasSubstr(fmt::format("holds {} bytes, not 32", content.size())));
    auto back = protection.unprotect(*foreign);
    ASSERT_FALSE(back.ok());
    EXPECT_THAT(back.error(), HasSubstr(fmt::format("holds {} bytes, not 32", content.size())));
    EXPECT_EQ(read_text(key_file_), content);
  }
}

TEST_F(PlatformDataProtection, ConcurrentFirstUseAgreesOnOneKey) {
  // Every thread finds no key and makes one; all blobs must open under the key that stays.
  constexpr int kThreads = 8;
  // Sized up front so that each thread writes only its own slot, which needs no lock.
  std::vector<Bytes> blobs(kThreads);
  std::vector<std::string> errors(kThreads);
  {
    // The jthreads join when this inner scope ends, so the results are complete before they are
    // read below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The index is captured by value because the loop goes on changing it while the threads run.
      // Errors are stored and checked later on the main thread, as an ASSERT in here would leave
      // only the lambda.
      threads.emplace_back([&, i] {
        auto blob = DataProtection(key_file_).protect(bytes_of(fmt::format("secret {}", i)));
        if (blob.ok()) {
          blobs[static_cast<std::size_t>(i)] = *blob;
        } else {
          errors[static_cast<std::size_t>(i)] = blob.error();
        }
      });
    }
  }
  // A new instance reads the key that ended up on disk. A thread that had encrypted under a key
  // which then lost the race would fail here.
  DataProtection protection(key_file_);
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(errors[static_cast<std::size_t>(i)], "");
    auto back = protection.unprotect(blobs[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, bytes_of(fmt::format("secret {}", i)));
  }
}

}  // namespace
}  // namespace qbh::platform
