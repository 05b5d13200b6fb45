#pragma once
// Fetching MariaDB's release archive: streamed to a partial file beside the archive, refused when the
// answer is an error page, too small or not gzip, and renamed into place only once it passed. The
// Linux tarball is several times the size of the Windows ZIP, so there is no limit on the whole
// transfer: a slow, steady line finishes, while a stalled or crawling one fails.
#include "core/download_guard.hpp"
#include "core/event_sink.hpp"
#include "core/result.hpp"
#include "mariadb/mariadb_paths.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace qbh::mariadb {

// Anything smaller, declared or saved, is an error page and not the distribution.
inline constexpr std::uint64_t kSmallestArchiveBytes = 10'000'000;
// Progress events go out at most this often, whatever the chunk rate.
inline constexpr std::chrono::milliseconds kDownloadProgressInterval{200};
// The signature message lists this many leading bytes.
inline constexpr std::size_t kSignatureBytesShown = 4;

// The release archive host's base address followed by the archive's path.
std::string mariadb_archive_url();
// base_dir / the archive's file name.
std::filesystem::path archive_file(const MariaDBPaths& paths);

// Downloads the archive to `archive` with "downloading" events, under `limits` (the connection
// time-out, the stall watch and the speed floor of core/download_guard; tests shorten them). The file
// appears there only once the download passed its checks; on every failure the partial download is
// removed.
Result<void> download_mariadb_archive(const EventSink& events, const std::filesystem::path& archive,
                                      const download::TransferLimits& limits = {});

}  // namespace qbh::mariadb
