/*
 * Runs one guarded HTTP request whose two callbacks share the state of a single ArchiveDownload
 * object. The head callback judges the status and the declared size and opens the partial file;
 * the data callback appends chunks and reports progress. When the transfer ends without a failure,
 * the saved file is measured, its first bytes are compared with the expected signature, and only
 * then is it committed under the archive's name. An error from any of these steps is returned by
 * run().
 */
#include "mariadb/install/archive_download.hpp"

#include "core/download_guard.hpp"
#include "mariadb/install/install_progress.hpp"
#include "platform/peers.hpp"
#include "platform/profile.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>
#include <utility>

namespace qbh::mariadb {

namespace {

namespace profile = platform::profile;
using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
constexpr const char* kAccept = "application/octet-stream,application/gzip,*/*";
constexpr mode_t kArchiveMode = 0644;
constexpr double kPercent = 100.0;
constexpr int kStatusOkFirst = 200;
constexpr int kStatusOkLast = 299;

constexpr const char* kHtmlInsteadOfArchive =
    "Server returned HTML instead of the archive. The download URL may be invalid.";
constexpr const char* kDeclaredTooSmall = "Download size too small ({} bytes). Expected ~87MB for MariaDB.";
constexpr const char* kSavedTooSmall = "Downloaded file is too small ({} bytes). Download may have failed.";
constexpr const char* kBadSignature =
    "Downloaded file is not a valid gzip archive. Got signature: {}. Server may have returned an error page.";

// Both ends count: 200 and 299 pass, 199 and 300 do not.
bool is_success(int status) { return status >= kStatusOkFirst && status <= kStatusOkLast; }

// "[60, 33, 68, 79]"
std::string listed_bytes(const std::vector<std::uint8_t>& bytes) {
  std::string out = "[";
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    if (index > 0) out += ", ";
    out += std::to_string(bytes[index]);
  }
  return out + "]";
}

class ArchiveDownload {
 public:
  ArchiveDownload(const EventSink& events, std::filesystem::path archive, const download::TransferLimits& limits)
      : events_(events), archive_(std::move(archive)), limits_(limits) {}

  // A download that did not pass leaves nothing behind (its partial file goes with `file_`): it can't
  // be resumed, and left in place it would only be mistaken for a finished archive.
  Result<void> run() {
    emit_mariadb_install_progress(events_, MariaDBInstallProgress::download_started());
    download::GuardedRequest request;
    request.url = mariadb_archive_url();
    request.headers.push_back({"Accept", kAccept});
    request.client.user_agent = kUserAgent;
    limits_.apply_to(request.client);
    auto failed = download::fetch(
        request, [this](const http::Response& head) { return on_head(head); },
        [this](std::string_view chunk) { return on_data(chunk); });
    if (failed) {
      // The stage picks the wording. An error returned by on_head or on_data already carries its
      // full text and is passed on as it is; address and request failures get their own prefix,
      // and a failure in the body leaves the switch for the general text below.
      switch (failed->stage) {
        case download::Stage::handler:
          return make_error(std::move(failed->message));
        case download::Stage::address:
        case download::Stage::request:
          return make_error("Failed to download: {}", failed->message);
        case download::Stage::body:
          break;
      }
      return make_error("Download error: {}", failed->message);
    }
    return finish();
  }

 private:
  Result<void> on_head(const http::Response& head) {
    if (!is_success(head.status)) return make_error("Download failed with status: {}", http::status_text(head.status));
    if (download::announces_html(head)) return make_error(kHtmlInsteadOfArchive);
    // A missing length becomes 0, which stands for unknown: the size test below is skipped,
    // percentages stay at 0.0, and the measurement in finish() decides alone. A declared 9,999,999
    // bytes is refused here, 10,000,000 goes on.
    total_ = head.content_length().value_or(0);
    if (total_ > 0 && total_ < kSmallestArchiveBytes) return make_error(fmt::runtime(kDeclaredTooSmall), total_);
    // Created only after the checks above, so a refused answer puts no file on disk.
    auto created = download::PartialFile::create(archive_, kArchiveMode);
    if (!created) return make_error("Failed to create file: {}", created.error());
    file_ = std::move(*created);
    last_report_ = Clock::now();
    return success();
  }

  // Writes through `file_` without testing it, so the head must have been accepted before the
  // first chunk arrives.
  Result<void> on_data(std::string_view chunk) {
    if (auto written = file_->write(chunk); !written) return make_error("Failed to write: {}", written.error());
    received_ += chunk.size();
    // Bytes are counted for every chunk but reported only when the interval has passed: 43,500,000
    // of 87,000,000 gives 50.0. The last chunk may fall inside an interval, so a finished download
    // need not have sent 100.
    if (const auto now = Clock::now(); now - last_report_ >= kDownloadProgressInterval) {
      const double percentage =
          total_ > 0 ? static_cast<double>(received_) / static_cast<double>(total_) * kPercent : 0.0;
      emit_mariadb_install_progress(events_, MariaDBInstallProgress::downloading(percentage));
      last_report_ = now;
    }
    return success();
  }

  Result<void> finish() {
    if (!file_) return make_error("Download error: no body was received");
    if (auto finished = file_->finish(); !finished) return make_error("Failed to write: {}", finished.error());
    struct stat saved {};
    // A stat that fails counts as size 0 and so ends in the "too small" error.
    const std::uint64_t size =
        ::stat(file_->path().c_str(), &saved) == 0 ? static_cast<std::uint64_t>(saved.st_size) : 0;
    if (size < kSmallestArchiveBytes) return make_error(fmt::runtime(kSavedTooSmall), size);
    // The comparison runs over the length of `magic` and has no end for the file's bytes, so the
    // signature must not be longer than kSignatureBytesShown.
    const auto& magic = profile::kMariaDbArchiveMagic;
    if (const auto leading = download::leading_bytes(file_->path(), kSignatureBytesShown);
        leading && !std::equal(magic.begin(), magic.end(), leading->begin())) {
      return make_error(fmt::runtime(kBadSignature), listed_bytes(*leading));
    }
    // Last step, because up to here the content lies under the partial name and the checks above
    // can still reject it.
    if (auto committed = file_->commit(); !committed) return make_error("Failed to write: {}", committed.error());
    return success();
  }

  // Held by reference, so the sink must outlive this object.
  const EventSink& events_;
  std::filesystem::path archive_;
  download::TransferLimits limits_;
  std::optional<download::PartialFile> file_;
  std::uint64_t total_ = 0;
  std::uint64_t received_ = 0;
  Clock::time_point last_report_{};
};

}  // namespace

std::string mariadb_archive_url() { return platform::peers::mariadb_archive_base_url() + profile::kMariaDbArchivePath; }

std::filesystem::path archive_file(const MariaDBPaths& paths) { return paths.base_dir / profile::kMariaDbArchiveName; }

Result<void> download_mariadb_archive(const EventSink& events, const std::filesystem::path& archive,
                                      const download::TransferLimits& limits) {
  // One object serves one download: the byte count and the partial file are not reset between
  // runs.
  ArchiveDownload download(events, archive, limits);
  return download.run();
}

}  // namespace qbh::mariadb
