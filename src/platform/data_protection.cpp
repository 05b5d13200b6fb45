/*
 * Encrypts and decrypts byte blobs with AES-256-GCM through OpenSSL, reading the key from its file
 * on each call, so the object itself holds only a path. protect() makes the key file when it is
 * missing, draws a new IV and returns one buffer of header, IV, cipher text and tag. unprotect()
 * checks length, magic and version before it touches the key, and returns plain text only after
 * the tag has matched. Both feed their data through cipher_update(), and both authenticate the
 * header too, though it is not encrypted.
 */
#include "platform/data_protection.hpp"

#include "core/fs.hpp"
#include "core/random.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string>
#include <system_error>

namespace qbh::platform {

namespace {

namespace stdfs = std::filesystem;

constexpr std::array<std::uint8_t, 3> kMagic = {'Q', 'B', 'P'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeaderSize = kMagic.size() + 1;
constexpr std::size_t kKeySize = 32;
// The length EVP_aes_256_gcm() uses by default, so no call sets it; another value here would need
// one.
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kMinimumBlobSize = kHeaderSize + kIvSize + kTagSize;
// EVP takes int lengths; longer inputs go through in chunks.
constexpr std::size_t kCipherChunk = 1 << 20;
constexpr auto kKeyDirMode = stdfs::perms(0700);
constexpr auto kKeyFileMode = stdfs::perms(0600);

// Key bytes, wiped when they go out of scope.
class Key {
 public:
  Key() = default;
  explicit Key(const std::string& bytes) : bytes_(bytes.begin(), bytes.end()) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Moving a vector empties the source, so a moved-from Key has nothing left to wipe and the bytes
  // stay in one buffer.
  Key(Key&&) = default;
  Key& operator=(Key&&) = default;
  ~Key() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }
  const unsigned char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

// Overwrites the bytes but keeps the length. An ordinary overwrite just before destruction could
// be dropped by the optimiser; OPENSSL_cleanse is not.
void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

// Wipes the string from read_all on the wrong-size path as well as the good one. The size must be
// exact, since the cipher takes 32 bytes from data() without being told how many there are.
Result<Key> read_key(const stdfs::path& key_file) {
  auto bytes = fs::read_all(key_file);
  if (!bytes) return make_error("data protection: cannot read the key file: {}", bytes.error());
  if (bytes->size() != kKeySize) {
    const std::size_t size = bytes->size();
    wipe(*bytes);
    return make_error("data protection: key file {} holds {} bytes, not {}", key_file.string(), size, kKeySize);
  }
  Key key(*bytes);
  wipe(*bytes);
  return key;
}

// Writes a new key under a private name, then links it into place: link never replaces, so when
// two writers race for the first key both end up using the one that won, and no blob is ever made
// under a key that is then overwritten.
Result<void> create_key_file(const stdfs::path& key_file) {
  const stdfs::path dir = key_file.has_parent_path() ? key_file.parent_path() : stdfs::path(".");
  if (auto made = fs::create_dirs(dir, kKeyDirMode); !made) return made;
  const auto failed = [&key_file](const std::string& cause) {
    return make_error("data protection: cannot create the key file {}: {}", key_file.string(), cause);
  };
  auto staged = fs::TempFile::create(key_file, kKeyFileMode);
  if (!staged) return failed(staged.error());
  std::string key_bytes(kKeySize, '\0');
  random::fill_secure(std::span(reinterpret_cast<std::uint8_t*>(key_bytes.data()), key_bytes.size()));
  auto written = staged->write(key_bytes);
  wipe(key_bytes);
  if (!written) return failed(written.error());
  // Sync comes before the link, so the key's final name appears only after its bytes were synced.
  if (auto synced = staged->sync(); !synced) return failed(synced.error());
  // False: another writer's key is in place, and is the one to use.
  if (auto linked = staged->link_as_target(); !linked) return failed(linked.error());
  return success();
}

Result<Key> load_key(const stdfs::path& key_file, bool create_missing) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as existing and ends as a read
  // error, not as a new key. A missing file may set the error code too, which the next test lets
  // through.
  const bool exists = stdfs::exists(stdfs::symlink_status(key_file, error));
  if (error && error != std::errc::no_such_file_or_directory) {
    return make_error("data protection: cannot inspect the key file {}: {}", key_file.string(), error.message());
  }
  if (!exists) {
    if (!create_missing) return make_error("data protection: the key file {} does not exist", key_file.string());
    if (auto created = create_key_file(key_file); !created) return std::move(created).take_error();
  }
  // Read back from the file even after creating it, because the key in place may be another
  // writer's.
  return read_key(key_file);
}

// Feeds `input` through the context in chunks, appending to `output` (GCM output equals input).
bool cipher_update(EVP_CIPHER_CTX* context, bool encrypt, std::span<const std::uint8_t> input,
                   std::vector<std::uint8_t>& output) {
  std::size_t done = 0;
  while (done < input.size()) {
    const std::size_t chunk = std::min(kCipherChunk, input.size() - done);
    // An offset, not a pointer, because the resize may move the buffer. With 2.5 MiB of input the
    // passes take 1, 1 and 0.5 MiB; empty input takes none and succeeds.
    const std::size_t at = output.size();
    output.resize(at + chunk);
    int produced = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(context, output.data() + at, &produced, input.data() + done,
                                               static_cast<int>(chunk))
                           : EVP_DecryptUpdate(context, output.data() + at, &produced, input.data() + done,
                                               static_cast<int>(chunk));
    if (ok != 1 || produced < 0) return false;
    output.resize(at + static_cast<std::size_t>(produced));
    done += chunk;
  }
  return true;
}

std::array<std::uint8_t, kHeaderSize> header() { return {kMagic[0], kMagic[1], kMagic[2], kVersion}; }

}  // namespace

DataProtection::DataProtection(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

Result<std::vector<std::uint8_t>> DataProtection::protect(std::span<const std::uint8_t> plain) const {
  auto key = load_key(key_file_, true);
  if (!key) return std::move(key).take_error();
  const auto head = header();
  std::vector<std::uint8_t> blob(head.begin(), head.end());
  blob.resize(kHeaderSize + kIvSize);
  // GCM loses its protection when an IV repeats under one key, so each blob gets a random one and
  // carries it for unprotect().
  random::fill_secure(std::span(blob.data() + kHeaderSize, kIvSize));

  auto context = new_context();
  int ignored = 0;
  // The null output pointer makes EVP take the header as additional data, authenticated but not
  // encrypted; it must come before the plain text. cipher_update() then appends after the IV,
  // which the context copied during init, so the blob may be reallocated.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(),
                                     blob.data() + kHeaderSize) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &ignored, head.data(), static_cast<int>(head.size())) != 1 ||
      !cipher_update(context.get(), true, plain, blob)) {
    return make_error("data protection: encryption failed");
  }
  std::array<std::uint8_t, EVP_MAX_BLOCK_LENGTH> tail{};
  int tail_size = 0;
  if (EVP_EncryptFinal_ex(context.get(), tail.data(), &tail_size) != 1 || tail_size != 0) {
    return make_error("data protection: encryption failed");
  }
  // The tag exists only after the final step, and goes last, where unprotect() looks for it.
  const std::size_t tag_at = blob.size();
  blob.resize(tag_at + kTagSize);
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), blob.data() + tag_at) != 1) {
    return make_error("data protection: encryption failed");
  }
  return blob;
}

Result<std::vector<std::uint8_t>> DataProtection::unprotect(std::span<const std::uint8_t> blob) const {
  if (blob.size() < kMinimumBlobSize) {
    return make_error("data protection: blob is too short ({} bytes, at least {})", blob.size(), kMinimumBlobSize);
  }
  if (!std::equal(kMagic.begin(), kMagic.end(), blob.begin())) return make_error("data protection: not a protected blob");
  if (blob[kMagic.size()] != kVersion) {
    return make_error("data protection: blob version {} is not supported", blob[kMagic.size()]);
  }
  // No key is created here: a new one could not open a blob made under another.
  auto key = load_key(key_file_, false);
  if (!key) return std::move(key).take_error();

  const auto iv = blob.subspan(kHeaderSize, kIvSize);
  // For a 132-byte blob this is 100 bytes from offset 16, leaving the tag at 116 to 131. A 32-byte
  // blob gives an empty span.
  const auto cipher_text = blob.subspan(kHeaderSize + kIvSize, blob.size() - kMinimumBlobSize);
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy(blob.end() - static_cast<std::ptrdiff_t>(kTagSize), blob.end(), tag.begin());

  auto context = new_context();
  std::vector<std::uint8_t> plain;
  int ignored = 0;
  // Same order as in protect(), with the header taken from the blob itself. The expected tag has
  // to be set before the final step, which compares it.
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), iv.data()) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &ignored, blob.data(), static_cast<int>(kHeaderSize)) != 1 ||
      !cipher_update(context.get(), false, cipher_text, plain) ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    return make_error("data protection: decryption failed");
  }
  std::array<std::uint8_t, EVP_MAX_BLOCK_LENGTH> tail{};
  int tail_size = 0;
  if (EVP_DecryptFinal_ex(context.get(), tail.data(), &tail_size) != 1) {
    // Unauthenticated bytes must not linger in memory either.
    if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
    return make_error("data protection: blob could not be authenticated");
  }
  return plain;
}

}  // namespace qbh::platform
