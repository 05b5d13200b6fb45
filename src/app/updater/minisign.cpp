/*
 * Reads minisign key and signature texts and checks data against them with OpenSSL. Parsing turns
 * base64 text into fixed-size arrays, so the later checks need not look at lengths again. The
 * signature's algorithm mark then picks the path: a prehashed signature is checked over a
 * BLAKE2b-512 digest, a legacy one over the data itself. Both paths compare the key ids first,
 * then check the data signature, and end with the signature over the trusted comment. A failure at
 * any of these points ends the check with an error.
 */
#include "app/updater/minisign.hpp"

#include "app/updater/updater.hpp"
#include "core/encoding.hpp"

#include "core/os_error.hpp"

#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace qbh::updater {

namespace minisign {

namespace {

// The space at the end of both prefixes is part of the match.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kKeyAlgorithm = "Ed";
// The two signature marks differ just in the case of the second letter, so they must be compared
// exactly.
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::size_t kAlgorithmBytes = 2;
// 2 + 8 + 32 = 42 bytes: algorithm, key id, key.
constexpr std::size_t kPublicKeyBytes = kAlgorithmBytes + std::tuple_size_v<KeyId> + std::tuple_size_v<Ed25519Key>;
// 2 + 8 + 64 = 74 bytes: algorithm, key id, signature.
constexpr std::size_t kSignatureBytes =
    kAlgorithmBytes + std::tuple_size_v<KeyId> + std::tuple_size_v<Ed25519Signature>;
// BLAKE2b is fed in slices so that a size_t length never has to fit another type's range.
constexpr std::size_t kHashSlice = std::size_t{1} << 30;
constexpr std::size_t kVerifyChunkBytes = std::size_t{1} << 20;

constexpr std::string_view kMalformedKey = "malformed public key";
constexpr std::string_view kMalformedSignature = "malformed signature file";

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Returns a view into the caller's text, empty when there is nothing but white space. For " ab\n",
// first is 1 and the last kept position is 2, so the length is 2 - 1 + 1 = 2.
std::string_view trim_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The configured value is base64 of a small text file; a stray new line around it (from copying it
// out of a file) is forgiven, anything else is not.
std::optional<std::string> decode_file_text(std::string_view base64_of_file) {
  auto decoded = encoding::base64_decode(trim_space(base64_of_file));
  if (!decoded) return std::nullopt;
  return std::string(decoded->begin(), decoded->end());
}

// Lines without their ends; files written on Windows end lines with CR LF. Empty lines at the end
// are dropped, so a missing or doubled final new line does not matter.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n\n" is cut into "a", "b" and
  // "", and the last one is then dropped; an empty line in the middle stays and counts.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a further new line `end` is npos, and substr takes all that is left.
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Copies exactly N bytes and checks no bounds: the caller must already know that `from` holds at
// least offset + N bytes.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& from, std::size_t offset) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

// Answers true just for a signature that holds. A key OpenSSL refuses or a failed allocation also
// gives false, so callers can't tell these from a wrong signature.
bool ed25519_verify(const Ed25519Key& key, const Ed25519Signature& signature, std::span<const std::uint8_t> message) {
  const PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  const MdCtxPtr context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  // Ed25519 hashes internally, so no digest is named; an empty span may carry a null pointer.
  static constexpr std::uint8_t kNothing = 0;
  const std::uint8_t* input = message.empty() ? &kNothing : message.data();
  // Compared with 1 because EVP_DigestVerify may also return a negative value on errors, which
  // would count as true by itself.
  return EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(), input, message.size()) == 1;
}

// The id is just a label that gives a clearer error when another key was used. Equal ids prove
// nothing, so the signature check must still follow.
Result<void> same_key(const Signature& signature, const PublicKey& key) {
  if (signature.key_id != key.key_id) {
    return make_error("key id mismatch: signed with key {}, the trusted key is {}", key_id_text(signature.key_id),
                      key_id_text(key.key_id));
  }
  return success();
}

// The trusted comment is only trustworthy once its own signature holds; it binds the comment to
// this very signature, so a comment cannot be moved over from another signed file.
Result<void> check_trusted_comment(const Signature& signature, const PublicKey& key) {
  // The message is the 64 signature bytes followed directly by the comment text without its
  // prefix: a 10-character comment gives 74 bytes.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key.key, signature.global_signature, global_message)) {
    return make_error("invalid trusted comment signature");
  }
  return success();
}

// A read-only view of a whole file, so the signature is checked over exactly the bytes on disk.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  // data_ is set after a successful mmap and not before, so an empty file or a failed mapping
  // leaves nothing to unmap.
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }

  // Call it once per object, since a second call would overwrite data_ without unmapping the
  // earlier view. The descriptor stays the caller's to close.
  Result<void> map(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return make_error("could not read the signed file: {}", os_error_text(errno));
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ == 0) return success();  // mmap refuses empty ranges
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return make_error("could not read the signed file: {}", os_error_text(errno));
    data_ = mapped;
    return success();
  }

  std::span<const std::uint8_t> bytes() const {
    if (data_ == nullptr) return {};
    return {static_cast<const std::uint8_t*>(data_), size_};
  }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// The signed message of a prehashed signature is the digest of the file, read back in pieces, so
// the check covers the bytes on disk without ever holding the whole package.
Result<Blake2b512Digest> digest_of_file(int fd) {
  Prehash hash;
  std::vector<std::uint8_t> buffer(kVerifyChunkBytes);
  off_t offset = 0;
  while (true) {
    // pread takes its own offset, so reading starts at byte 0 wherever the descriptor stands, and
    // its position is left unchanged.
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      // Interrupted by a signal before anything was read: the offset has not moved, so the same
      // range is tried again.
      if (errno == EINTR) continue;
      return make_error("could not read the signed file: {}", os_error_text(errno));
    }
    if (got == 0) break;
    // A read may return less than the buffer holds, so just the `got` bytes are hashed; the rest
    // may be left over from the previous round. With full reads, a file of 2.5 MiB goes through as
    // 1, 1 and 0.5 MiB, and the next read returns 0.
    if (auto hashed = hash.update(std::span(buffer.data(), static_cast<std::size_t>(got))); !hashed) {
      return std::move(hashed).take_error();
    }
    offset += got;
  }
  return hash.finish();
}

}  // namespace

std::string key_id_text(const KeyId& key_id) {
  std::string reversed;
  // Two digits per byte keep leading zeros, so the text is 16 characters long. The bytes 01 02 03
  // 04 05 06 07 08 become "0807060504030201".
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) reversed += fmt::format("{:02X}", *it);
  return reversed;
}

// Two layers of base64 are undone: the outer one gives the file's text, the inner one the bytes of
// its second line.
Result<PublicKey> parse_public_key(std::string_view base64_of_file) {
  const auto text = decode_file_text(base64_of_file);
  if (!text) return make_error("{}: the configured value is not base64", kMalformedKey);
  const auto lines = split_lines(*text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return make_error("{}: expected an untrusted comment line and a key line", kMalformedKey);
  }
  const auto bytes = encoding::base64_decode(lines[1]);
  // This size check has to come before the algorithm is read and the fields are copied, as neither
  // checks bounds.
  if (!bytes || bytes->size() != kPublicKeyBytes) return make_error("{}: the key line is not a minisign key", kMalformedKey);
  if (std::string_view(reinterpret_cast<const char*>(bytes->data()), kAlgorithmBytes) != kKeyAlgorithm) {
    return make_error("{}: unsupported key algorithm", kMalformedKey);
  }
  PublicKey key;
  // The key id takes bytes 2 to 9 and the key bytes 10 to 41.
  copy_into(key.key_id, *bytes, kAlgorithmBytes);
  copy_into(key.key, *bytes, kAlgorithmBytes + key.key_id.size());
  return key;
}

// Works like parse_public_key, but for four lines, of which the second and fourth are base64. It
// checks the form alone; whether the signatures hold is left to the verify functions.
Result<Signature> parse_signature(std::string_view base64_of_file) {
  const auto text = decode_file_text(base64_of_file);
  if (!text) return make_error("{}: the signature is not base64", kMalformedSignature);
  const auto lines = split_lines(*text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return make_error("{}: expected an untrusted comment, a signature, a trusted comment and its signature",
                      kMalformedSignature);
  }
  const auto bytes = encoding::base64_decode(lines[1]);
  if (!bytes || bytes->size() != kSignatureBytes) {
    return make_error("{}: the signature line is not a minisign signature", kMalformedSignature);
  }
  const auto global = encoding::base64_decode(lines[3]);
  if (!global || global->size() != std::tuple_size_v<Ed25519Signature>) {
    return make_error("{}: the trusted comment signature is not an Ed25519 signature", kMalformedSignature);
  }

  Signature signature;
  const std::string_view algorithm(reinterpret_cast<const char*>(bytes->data()), kAlgorithmBytes);
  // This flag later decides which message the data signature is checked over, and verify_prehashed
  // refuses a signature without it.
  if (algorithm == kPrehashedAlgorithm) {
    signature.prehashed = true;
  } else if (algorithm == kLegacyAlgorithm) {
    signature.prehashed = false;
  } else {
    return make_error("{}: unsupported signature algorithm", kMalformedSignature);
  }
  copy_into(signature.key_id, *bytes, kAlgorithmBytes);
  copy_into(signature.signature, *bytes, kAlgorithmBytes + signature.key_id.size());
  // Copied into a string because the line is a view into `text`, which ends with this function.
  // Blanks at the end of the comment are kept, since they are part of what was signed.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  // This line holds the bare 64 signature bytes with no algorithm or key id before them, hence
  // offset 0.
  copy_into(signature.global_signature, *global, 0);
  return signature;
}

// Keeps the OpenSSL types out of the header. `ready` is true from a successful initialisation
// until finish is called.
struct Prehash::State {
  MdCtxPtr context{EVP_MD_CTX_new()};
  bool ready = false;
};

// The constructor returns no Result, so a failed set-up leaves `ready` false and the first update
// or finish reports it.
Prehash::Prehash() : state_(std::make_unique<State>()) {
  state_->ready = state_->context && EVP_DigestInit_ex(state_->context.get(), EVP_blake2b512(), nullptr) == 1;
}

// Defined here because the unique_ptr needs the complete State to delete it.
Prehash::~Prehash() = default;

Result<void> Prehash::update(std::span<const std::uint8_t> piece) {
  if (!state_->ready) return make_error("BLAKE2b-512 is not available");
  // A piece of 2.5 GiB goes in as 1, 1 and 0.5 GiB. An empty piece makes no pass and succeeds.
  for (std::size_t offset = 0; offset < piece.size(); offset += kHashSlice) {
    const auto slice = piece.subspan(offset, std::min(kHashSlice, piece.size() - offset));
    if (EVP_DigestUpdate(state_->context.get(), slice.data(), slice.size()) != 1) {
      return make_error("BLAKE2b-512 failed");
    }
  }
  return success();
}

Result<Blake2b512Digest> Prehash::finish() {
  if (!state_->ready) return make_error("BLAKE2b-512 is not available");
  Blake2b512Digest out{};
  unsigned int written = 0;
  // Cleared before the digest is taken, so the object serves for one digest: a later update or
  // finish gets an error even if this one fails.
  state_->ready = false;
  if (EVP_DigestFinal_ex(state_->context.get(), out.data(), &written) != 1 || written != out.size()) {
    return make_error("BLAKE2b-512 failed");
  }
  return out;
}

Result<void> verify(std::span<const std::uint8_t> data, const Signature& signature, const PublicKey& key) {
  // The key ids are compared in verify_prehashed, after the whole data has been hashed.
  if (signature.prehashed) {
    Prehash hash;
    if (auto hashed = hash.update(data); !hashed) return make_error("invalid signature: {}", hashed.error());
    auto digest = hash.finish();
    if (!digest) return make_error("invalid signature: {}", digest.error());
    return verify_prehashed(*digest, signature, key);
  }
  if (auto same = same_key(signature, key); !same) return same;
  if (!ed25519_verify(key.key, signature.signature, data)) return make_error("invalid signature");
  return check_trusted_comment(signature, key);
}

Result<void> verify_prehashed(const Blake2b512Digest& digest, const Signature& signature, const PublicKey& key) {
  if (auto same = same_key(signature, key); !same) return same;
  // A legacy signature is refused here even if it would hold over these 64 bytes, because it signs
  // data and not a digest.
  if (!signature.prehashed || !ed25519_verify(key.key, signature.signature, digest)) {
    return make_error("invalid signature");
  }
  return check_trusted_comment(signature, key);
}

Result<void> verify_file(int fd, const Signature& signature, const PublicKey& key) {
  if (signature.prehashed) {
    auto digest = digest_of_file(fd);
    if (!digest) return std::move(digest).take_error();
    return verify_prehashed(*digest, signature, key);
  }
  // The legacy form signs the data itself, which Ed25519 takes in one piece.
  MappedFile mapped;
  if (auto read = mapped.map(fd); !read) return std::move(read).take_error();
  // `prehashed` is false here, so verify takes its legacy branch over the mapped bytes. `mapped`
  // must live until it returns, as the span points into it.
  return verify(mapped.bytes(), signature, key);
}

}  // namespace minisign

Result<void> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                             std::string_view pubkey_base64) {
  // The key is parsed first, so when both texts are broken the error is about the key.
  auto key = minisign::parse_public_key(pubkey_base64);
  if (!key) return std::move(key).take_error();
  auto signature = minisign::parse_signature(signature_base64);
  if (!signature) return std::move(signature).take_error();
  return minisign::verify(data, *signature, *key);
}

}  // namespace qbh::updater
