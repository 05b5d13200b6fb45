#pragma once
// FXServer builds on the artifact host: the newest build from the channel's listing page, and the
// download of its archive to a file with live progress for the interface.
#include "core/download_guard.hpp"
#include "core/event_sink.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qbh::fxserver {

inline constexpr const char* kDownloadProgressEvent = "download-progress";
// Progress events go out at most this often, whatever the chunk rate.
inline constexpr std::chrono::milliseconds kProgressInterval{100};
inline constexpr int kMaxDownloadRedirects = 10;
// Anything declared smaller is an error page, not a server build.
inline constexpr std::uint64_t kSmallestArtifactBytes = 10'000'000;

// The reply of fetch_latest_artifact.
struct ArtifactInfo {
  std::string version;       // the build number as written in the link
  std::string download_url;  // the listing address followed by the link path
  Json to_json() const;
};

// The payload of "download-progress".
struct DownloadProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // 0 when the server declared no length
  double percentage = 0.0;
  std::string speed;  // "3.7 MB/s"
  Json to_json() const;
};

struct DownloadOptions {
  // A download has no overall time limit (archives are large, lines slow): one that stalls, or
  // stays below the speed floor for long, is given up instead of hanging for ever.
  download::TransferLimits limits{};
};

// The channel's listing page: the artifact host's base address and the channel path, ending in "/".
std::string artifact_listing_url();

// The listing page's bytes as UTF-8 text, decoded by the charset its Content-Type declares; an
// unknown charset, or bytes that do not decode, read as UTF-8 with replacement characters.
std::string decode_listing_page(const std::string& body, std::string_view content_type);

// The newest valid build among the page's links; "No valid artifacts found on the page" without one.
Result<ArtifactInfo> pick_latest_artifact(std::string_view html, std::string_view listing_url);

Result<ArtifactInfo> fetch_latest_artifact();

// Streams `url` (https, or http to this computer) into a temporary file beside `dest_path`, checks
// the archive's signature, renames it over `dest_path` and answers `dest_path`. On every failure the
// temporary file is deleted and an older file at `dest_path` is left as it was.
// "download-progress" goes to `events`.
Result<std::string> download_artifact(const EventSink& events, const std::string& url, const std::string& dest_path,
                                      const DownloadOptions& options = {});

// Sends the progress as "download-progress".
void emit_download_progress(const EventSink& events, const DownloadProgress& progress);

// The average speed as "{:.1f} MB/s" in mebibytes a second; "0.0 MB/s" when no time has passed.
std::string speed_text(std::uint64_t bytes, std::chrono::duration<double> elapsed);

}  // namespace qbh::fxserver
