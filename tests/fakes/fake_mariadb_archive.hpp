#pragma once
// A loopback stand-in for MariaDB's release archive host: the archive at the platform's archive path
// and the release's checksum file beside it, with scripted failures of either. Every request is
// counted; bound to 127.0.0.1 on a free port.
#include "support/loopback_http_server.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qbh::testing {

enum class ArchiveAnswer {
  archive,                 // the archive with its declared length
  archive_without_length,  // the archive with chunked coding: no declared length
  redirect_to_mirror,      // a 302 to another path of this host, which serves the archive
  not_found,               // 404
  html_page,               // 200 with text/html
  small_declared_length,   // 5,000,000 bytes, declared
  short_body,              // 9,999,999 gzip-looking bytes without a declared length
  cut_body,                // the archive's length declared, the connection dropped half-way
  bad_signature,           // 10,000,000 bytes of an HTML page served as octet-stream
  stalled_body,            // the archive's length declared, then silence half-way (the connection kept open)
  silent,                  // no answer at all until the host goes
};

enum class ChecksumAnswer {
  matching,      // lists the served archive's SHA-256
  mismatching,   // lists another digest for the archive's name
  missing_line,  // lists other names only
  unavailable,   // 404
};

class FakeMariaDbArchive {
 public:
  explicit FakeMariaDbArchive(std::string archive);
  ~FakeMariaDbArchive();
  FakeMariaDbArchive(const FakeMariaDbArchive&) = delete;
  FakeMariaDbArchive& operator=(const FakeMariaDbArchive&) = delete;

  // "http://127.0.0.1:<port>", the value for the archive host's environment variable.
  std::string base_url() const;

  // The archive served from now on; the checksum file follows it.
  void set_archive(std::string archive);
  void answer_archive(ArchiveAnswer answer);
  void answer_checksum(ChecksumAnswer answer);
  // A pause between the archive's blocks (1 MiB unless given), so a download lasts long enough to
  // report progress, or trickles in like a slow line.
  void pace_archive(std::chrono::milliseconds pause_per_block, std::size_t block_bytes = kDefaultBlockBytes);
  static constexpr std::size_t kDefaultBlockBytes = 1024 * 1024;

  std::size_t archive_requests() const;
  std::size_t checksum_requests() const;
  // The headers of the last request for the archive.
  std::map<std::string, std::string> last_archive_headers() const;

  // The served paths: the platform's archive path and the checksum file in its folder.
  static std::string archive_path();
  static std::string checksum_path();
  // `size` bytes that begin with `prefix`.
  static std::string filler(std::size_t size, std::string_view prefix);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const std::string> archive_;
  std::string archive_digest_;
  ArchiveAnswer archive_answer_ = ArchiveAnswer::archive;
  ChecksumAnswer checksum_answer_ = ChecksumAnswer::matching;
  std::chrono::milliseconds pause_per_block_{0};
  std::size_t block_bytes_ = kDefaultBlockBytes;
  std::size_t archive_requests_ = 0;
  std::size_t checksum_requests_ = 0;
  std::map<std::string, std::string> last_archive_headers_;
  // Last, so it stops before anything its handlers use goes away.
  LoopbackHttpServer http_;
};

}  // namespace qbh::testing
