/*
 * Serves an archive and its checksum file over loopback HTTP, with a scripted answer for each. One
 * handler takes all GET requests: it counts the request, picks the body and failure mode under the
 * mutex, then releases it and streams the body in blocks from a snapshot. Setters therefore affect
 * later requests, while a download already under way keeps its bytes and pacing. The handler may
 * block until the host stops, which is why it must not hold the mutex while it waits.
 */
#include "fakes/fake_mariadb_archive.hpp"

#include "platform/profile.hpp"
#include "support/mariadb_archive.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace qbh::testing {

namespace {

using namespace std::chrono_literals;

constexpr int kFound = 302;
constexpr int kNotFound = 404;
constexpr std::size_t kSmallDeclaredBytes = 5'000'000;
constexpr std::size_t kShortBodyBytes = 9'999'999;
constexpr std::size_t kBadSignatureBytes = 10'000'000;
constexpr const char* kMirrorPrefix = "/mirror";
constexpr const char* kOctetStream = "application/octet-stream";
// Contains no zero byte, so converting the pointer to a string_view in filler() keeps all three
// bytes.
constexpr const char* kGzipMagic = "\x1f\x8b\x08";

// Keeps everything up to and including the last slash: "/a/b/c.tar.gz" gives "/a/b/".
std::string archive_folder() {
  const std::string path = platform::profile::kMariaDbArchivePath;
  return path.substr(0, path.rfind('/') + 1);
}

// Lines as sha256sum writes them, for the release's other files and (when `digest` is given) the archive.
std::string checksum_file(const std::string& digest) {
  const std::string name = platform::profile::kMariaDbArchiveName;
  // The neighbouring entries carry digests of the proper 64 characters under similar names, so a
  // reader has to match the exact file name to find the right line.
  std::string text =
      fmt::format("{}  ./{}\n", std::string(64, 'a'), "mariadb-11.4.4-linux-systemd-x86_64-debug.tar.gz");
  if (!digest.empty()) text += fmt::format("{}  ./{}\n", digest, name);
  text += fmt::format("{} *{}\n", std::string(64, 'b'), "mariadb-11.4.4-linux-x86_64.tar.gz");
  return text;
}

}  // namespace

FakeMariaDbArchive::FakeMariaDbArchive(std::string archive) {
  // Done before the server starts, so the first request already finds an archive and its digest.
  set_archive(std::move(archive));
  http_.routes().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    // A unique_lock because the handler has to release it early, before it waits or streams.
    std::unique_lock lock(mutex_);
    if (request.path == checksum_path()) {
      ++checksum_requests_;
      switch (checksum_answer_) {
        case ChecksumAnswer::matching:
          response.set_content(checksum_file(archive_digest_), "text/plain");
          return;
        case ChecksumAnswer::mismatching:
          response.set_content(checksum_file(std::string(64, 'c')), "text/plain");
          return;
        case ChecksumAnswer::missing_line:
          response.set_content(checksum_file(""), "text/plain");
          return;
        case ChecksumAnswer::unavailable:
          break;
      }
      response.status = kNotFound;
      return;
    }
    // The mirror path serves the real archive whatever answer is scripted; otherwise
    // redirect_to_mirror would redirect again without end. Both paths count as archive requests,
    // so a followed redirect adds 2.
    const bool mirror = request.path == kMirrorPrefix + archive_path();
    if (request.path != archive_path() && !mirror) {
      response.status = kNotFound;
      return;
    }
    ++archive_requests_;
    last_archive_headers_.clear();
    // Only the latest request's headers are kept, and a header name sent more than once keeps its
    // last value.
    for (const auto& [name, value] : request.headers) last_archive_headers_[name] = value;

    // Shares ownership of the bytes, so set_archive() can replace the archive while this response
    // is still being sent.
    auto body = archive_;
    std::optional<std::size_t> cut_after;
    std::optional<std::size_t> stall_after;
    bool declared = true;
    switch (mirror ? ArchiveAnswer::archive : archive_answer_) {
      case ArchiveAnswer::archive:
        break;
      case ArchiveAnswer::archive_without_length:
        declared = false;
        break;
      case ArchiveAnswer::redirect_to_mirror:
        response.status = kFound;
        response.set_header("Location", kMirrorPrefix + archive_path());
        return;
      case ArchiveAnswer::not_found:
        response.status = kNotFound;
        return;
      case ArchiveAnswer::html_page:
        response.set_content("<!DOCTYPE html><html><body>Not here</body></html>", "text/html; charset=utf-8");
        return;
      case ArchiveAnswer::small_declared_length:
        body = std::make_shared<const std::string>(filler(kSmallDeclaredBytes, kGzipMagic));
        break;
      case ArchiveAnswer::short_body:
        body = std::make_shared<const std::string>(filler(kShortBodyBytes, kGzipMagic));
        declared = false;
        break;
      case ArchiveAnswer::cut_body:
        // The full size is still declared, so the client can tell that the body is incomplete: of
        // 3,000,000 bytes it gets 1,500,000.
        cut_after = body->size() / 2;
        break;
      case ArchiveAnswer::bad_signature:
        body = std::make_shared<const std::string>(filler(kBadSignatureBytes, "<!DOCTYPE html>"));
        break;
      case ArchiveAnswer::stalled_body:
        stall_after = body->size() / 2;
        break;
      case ArchiveAnswer::silent:
        // Holding the mutex through this wait would block other requests, the setters and the
        // counters until the host stops.
        lock.unlock();
        http_.wait_until_stopping();
        response.status = kNotFound;
        return;
    }
    const auto pause = pause_per_block_;
    const auto block_bytes = block_bytes_;
    lock.unlock();

    // Captures by value because the blocks are produced after the handler has returned. Returning
    // false makes the server abandon the response.
    const auto send_from = [this, body, cut_after, stall_after, pause, block_bytes](std::size_t offset,
                                                                                    httplib::DataSink& sink) {
      if (cut_after && offset >= *cut_after) return false;
      if (stall_after && offset >= *stall_after) {
        http_.wait_until_stopping();
        return false;
      }
      // The first block goes out at once; the pause comes before each later one.
      if (offset > 0 && pause > 0ms && !http_.pause(pause)) return false;
      // Shortened so that a block ends exactly at the cut or stall point. With 3,000,000 bytes, a
      // cut at 1,500,000 and the default block, the sizes are 1,048,576 and 451,424; the next call
      // starts at the cut and returns false.
      std::size_t length = std::min(block_bytes, body->size() - offset);
      if (cut_after) length = std::min(length, *cut_after - offset);
      if (stall_after) length = std::min(length, *stall_after - offset);
      return sink.write(body->data() + offset, length);
    };
    if (declared) {
      response.set_content_provider(
          body->size(), kOctetStream,
          [send_from](std::size_t offset, std::size_t, httplib::DataSink& sink) { return send_from(offset, sink); });
    } else {
      // With no declared length the server cannot know where the body ends, so the provider has to
      // call done() once the offset reaches the size.
      response.set_chunked_content_provider(kOctetStream,
                                            [send_from, body](std::size_t offset, httplib::DataSink& sink) {
                                              if (offset >= body->size()) {
                                                sink.done();
                                                return true;
                                              }
                                              return send_from(offset, sink);
                                            });
    }
  });
  http_.start("fake MariaDB archive host");
}

FakeMariaDbArchive::~FakeMariaDbArchive() = default;

std::string FakeMariaDbArchive::base_url() const { return http_.url(); }

void FakeMariaDbArchive::set_archive(std::string archive) {
  // Hashed before the lock is taken, as a large archive takes time, and before the string is moved
  // away. Archive and digest then change together, so a matching checksum file fits the archive
  // being served.
  std::string digest = sha256_hex(archive);
  const std::lock_guard lock(mutex_);
  archive_ = std::make_shared<const std::string>(std::move(archive));
  archive_digest_ = std::move(digest);
}

void FakeMariaDbArchive::answer_archive(ArchiveAnswer answer) {
  const std::lock_guard lock(mutex_);
  archive_answer_ = answer;
}

void FakeMariaDbArchive::answer_checksum(ChecksumAnswer answer) {
  const std::lock_guard lock(mutex_);
  checksum_answer_ = answer;
}

// The block size has to be above zero, since an empty block would never move the offset forward.
void FakeMariaDbArchive::pace_archive(std::chrono::milliseconds pause_per_block, std::size_t block_bytes) {
  const std::lock_guard lock(mutex_);
  pause_per_block_ = pause_per_block;
  block_bytes_ = block_bytes;
}

std::size_t FakeMariaDbArchive::archive_requests() const {
  const std::lock_guard lock(mutex_);
  return archive_requests_;
}

std::size_t FakeMariaDbArchive::checksum_requests() const {
  const std::lock_guard lock(mutex_);
  return checksum_requests_;
}

std::map<std::string, std::string> FakeMariaDbArchive::last_archive_headers() const {
  const std::lock_guard lock(mutex_);
  return last_archive_headers_;
}

std::string FakeMariaDbArchive::archive_path() { return platform::profile::kMariaDbArchivePath; }

std::string FakeMariaDbArchive::checksum_path() { return archive_folder() + "sha256sums.txt"; }

// The bytes after the prefix depend only on their index, so equal arguments give equal content:
// index 3 gives 393 % 251 = 142. A prefix longer than the size is cut off.
std::string FakeMariaDbArchive::filler(std::size_t size, std::string_view prefix) {
  std::string bytes(size, '\0');
  for (std::size_t index = 0; index < size; ++index) {
    bytes[index] = index < prefix.size() ? prefix[index] : static_cast<char>((index * 131) % 251);
  }
  return bytes;
}

}  // namespace qbh::testing
