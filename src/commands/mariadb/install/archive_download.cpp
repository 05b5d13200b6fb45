#include "commands/mariadb/install/archive_download.hpp"

#include "commands/mariadb/install/install_progress.hpp"
#include "core/download_guard.hpp"
#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "platform/peers.hpp"
#include "platform/profile.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace qbh::mariadb {

namespace {

namespace profile = platform::profile;
using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
constexpr const char* kAccept = "application/octet-stream,application/gzip,*/*";
constexpr const char* kPartialSuffix = ".part";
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
  ArchiveDownload(const app::AppHandle& app, std::filesystem::path archive)
      : app_(app), archive_(std::move(archive)), partial_(archive_.string() + kPartialSuffix) {}
  ArchiveDownload(const ArchiveDownload&) = delete;
  ArchiveDownload& operator=(const ArchiveDownload&) = delete;

  // A download that did not pass leaves nothing behind: the partial file can't be resumed, and left
  // in place it would only be mistaken for a finished archive.
  ~ArchiveDownload() {
    if (!file_created_ || kept_) return;
    file_.reset();
    std::error_code ignored;
    std::filesystem::remove(partial_, ignored);
  }

  Result<void> run() {
    emit_mariadb_install_progress(app_, MariaDBInstallProgress::download_started());
    download::GuardedRequest request;
    request.url = mariadb_archive_url();
    request.headers.push_back({"Accept", kAccept});
    request.client.user_agent = kUserAgent;
    request.client.total_timeout = kDownloadTimeLimit;
    auto failed = download::fetch(
        request, [this](const http::Response& head) { return on_head(head); },
        [this](std::string_view chunk) { return on_data(chunk); });
    if (failed) {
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
    total_ = head.content_length().value_or(0);
    if (total_ > 0 && total_ < kSmallestArchiveBytes) return make_error(fmt::runtime(kDeclaredTooSmall), total_);
    file_.reset(::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kArchiveMode));
    if (!file_.valid()) return make_error("Failed to create file: {}", os_error_text(errno));
    file_created_ = true;
    last_report_ = Clock::now();
    return success();
  }

  Result<void> on_data(std::string_view chunk) {
    if (auto written = download::write_all(file_.get(), chunk); !written) {
      return make_error("Failed to write: {}", written.error());
    }
    received_ += chunk.size();
    if (const auto now = Clock::now(); now - last_report_ >= kDownloadProgressInterval) {
      const double percentage =
          total_ > 0 ? static_cast<double>(received_) / static_cast<double>(total_) * kPercent : 0.0;
      emit_mariadb_install_progress(app_, MariaDBInstallProgress::downloading(percentage));
      last_report_ = now;
    }
    return success();
  }

  Result<void> finish() {
    if (file_.close() != 0) return make_error("Failed to write: {}", os_error_text(errno));
    struct stat saved {};
    const std::uint64_t size = ::stat(partial_.c_str(), &saved) == 0 ? static_cast<std::uint64_t>(saved.st_size) : 0;
    if (size < kSmallestArchiveBytes) return make_error(fmt::runtime(kSavedTooSmall), size);
    const auto& magic = profile::kMariaDbArchiveMagic;
    if (const auto leading = download::leading_bytes(partial_, kSignatureBytesShown);
        leading && !std::equal(magic.begin(), magic.end(), leading->begin())) {
      return make_error(fmt::runtime(kBadSignature), listed_bytes(*leading));
    }
    if (::rename(partial_.c_str(), archive_.c_str()) != 0)
      return make_error("Failed to write: {}", os_error_text(errno));
    kept_ = true;
    return success();
  }

  const app::AppHandle& app_;
  std::filesystem::path archive_;
  std::filesystem::path partial_;
  UniqueFd file_;
  bool file_created_ = false;
  bool kept_ = false;
  std::uint64_t total_ = 0;
  std::uint64_t received_ = 0;
  Clock::time_point last_report_{};
};

}  // namespace

std::string mariadb_archive_url() { return platform::peers::mariadb_archive_base_url() + profile::kMariaDbArchivePath; }

std::filesystem::path archive_file(const MariaDBPaths& paths) { return paths.base_dir / profile::kMariaDbArchiveName; }

Result<void> download_mariadb_archive(const app::AppHandle& app, const std::filesystem::path& archive) {
  ArchiveDownload download(app, archive);
  return download.run();
}

}  // namespace qbh::mariadb
