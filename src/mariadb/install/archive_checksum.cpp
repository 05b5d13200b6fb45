/*
 * Checks a downloaded archive against the SHA-256 listed for its file name in a checksum file
 * fetched from the same remote folder. verify_mariadb_archive() hashes the archive, fetches the
 * list, looks up the name and compares. A name not listed or a digest that differs deletes the
 * archive; a failure to read it or to fetch the list leaves it in place.
 */
#include "mariadb/install/archive_checksum.hpp"

#include "core/ascii.hpp"
#include "core/download_guard.hpp"
#include "core/encoding.hpp"
#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "platform/peers.hpp"
#include "platform/profile.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <vector>

namespace qbh::mariadb {

namespace {

namespace profile = platform::profile;

// SHA-256 has 32 bytes, each written as two hex digits.
constexpr std::size_t kDigestHexDigits = 64;
// The archive is read in blocks of this size, so memory use does not grow with it.
constexpr std::size_t kHashBlockBytes = 1024U * 1024U;
// The real file lists a few dozen names; a host that sends far more is not sending a checksum file.
constexpr std::size_t kMaxChecksumFileBytes = 1024U * 1024U;
constexpr auto kChecksumConnectTimeout = std::chrono::seconds(30);
constexpr auto kChecksumTimeLimit = std::chrono::seconds(60);
constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
constexpr int kStatusOkFirst = 200;
constexpr int kStatusOkLast = 299;

// Lets a unique_ptr free the OpenSSL context on every way out of file_sha256_hex().
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string archive_folder_path() {
  const std::string_view path = profile::kMariaDbArchivePath;
  // Keeps the last slash, so a file name can be appended directly: "a/b/c.tar" gives "a/b/".
  // Without a slash, npos + 1 wraps to 0 and the result is empty.
  return std::string(path.substr(0, path.rfind('/') + 1));
}

Result<std::string> fetch_checksum_file() {
  download::GuardedRequest request;
  request.url = mariadb_checksum_url();
  request.client.user_agent = kUserAgent;
  request.client.connect_timeout = kChecksumConnectTimeout;
  request.client.total_timeout = kChecksumTimeLimit;
  std::string body;
  // Set when the fetch failed, so the test below reads the other way round from that of a Result.
  const auto failed = download::fetch(
      request,
      [](const http::Response& head) -> Result<void> {
        if (head.status < kStatusOkFirst || head.status > kStatusOkLast) {
          return make_error("HTTP {}", http::status_text(head.status));
        }
        return success();
      },
      [&body](std::string_view chunk) -> Result<void> {
        // Tested before appending, so `body` never grows past the limit.
        if (body.size() + chunk.size() > kMaxChecksumFileBytes) {
          return make_error("the file is larger than {} bytes", kMaxChecksumFileBytes);
        }
        body.append(chunk);
        return success();
      });
  if (failed) return make_error("Failed to fetch the checksum file {}: {}", request.url, failed->message);
  return body;
}

// A failed removal is ignored, and the caller still reports the checksum problem that led to it.
void delete_archive(const std::filesystem::path& archive) {
  std::error_code ignored;
  std::filesystem::remove(archive, ignored);
}

}  // namespace

std::string mariadb_checksum_url() {
  return platform::peers::mariadb_archive_base_url() + archive_folder_path() + kChecksumFileName;
}

std::optional<std::string> listed_digest(std::string_view sums, std::string_view name) {
  while (!sums.empty()) {
    const auto end = sums.find('\n');
    std::string_view line = sums.substr(0, end);
    // Moves on to the next line before any `continue`, so a skipped line cannot stall the loop. A
    // last line without a line break leaves `sums` empty.
    sums = end == std::string_view::npos ? std::string_view() : sums.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The size is tested first because the digit check reads 64 characters. A line of exactly 64
    // has no room for a name and is skipped too.
    if (line.size() <= kDigestHexDigits || !std::all_of(line.begin(), line.begin() + kDigestHexDigits, is_hex_digit)) {
      continue;
    }
    std::string_view listed = line.substr(kDigestHexDigits);
    // sha256sum separates with a blank, then a blank (text mode) or "*" (binary mode).
    if (!listed.starts_with(' ')) continue;
    listed.remove_prefix(1);
    if (listed.starts_with(' ') || listed.starts_with('*')) listed.remove_prefix(1);
    while (listed.starts_with("./")) listed.remove_prefix(2);
    // The whole name must match, and the first line that does decides.
    if (listed != name) continue;
    std::string digest(line.substr(0, kDigestHexDigits));
    // The list may use capitals, and verify_mariadb_archive() compares the digests as plain text.
    std::transform(digest.begin(), digest.end(), digest.begin(), ascii::to_lower);
    return digest;
  }
  return std::nullopt;
}

Result<std::string> file_sha256_hex(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return make_error(os_error_text(errno));
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return make_error("SHA-256 is not available");
  }
  std::vector<std::uint8_t> block(kHashBlockBytes);
  for (;;) {
    // A read may return less than a full block, so only the `got` bytes are hashed. 0 is the end
    // of the file, and a read interrupted by a signal is repeated.
    const ssize_t got = ::read(fd.get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) != 1) {
      return make_error("SHA-256 failed");
    }
  }
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return make_error("SHA-256 failed");
  // The array has room for OpenSSL's largest digest; only the first `length` bytes, 32 for
  // SHA-256, belong to this one.
  return encoding::hex_encode(std::span<const std::uint8_t>(digest.data(), length));
}

Result<void> verify_mariadb_archive(const std::filesystem::path& archive) {
  // Done before the download, so an archive that cannot be read fails without any network traffic.
  auto actual = file_sha256_hex(archive);
  if (!actual) return make_error("Failed to open archive: {}", actual.error());
  auto sums = fetch_checksum_file();
  if (!sums) return std::move(sums).take_error();
  const std::string name = archive.filename().string();
  // The lookup uses the local file name, so the archive must be saved under the name the list
  // gives it.
  const auto expected = listed_digest(*sums, name);
  if (!expected) {
    delete_archive(archive);
    return make_error("The checksum file does not list {}. The archive was deleted.", name);
  }
  if (*expected != *actual) {
    delete_archive(archive);
    return make_error("Downloaded file failed its checksum check (expected {}, got {}). The archive was deleted.",
                      *expected, *actual);
  }
  return success();
}

}  // namespace qbh::mariadb
