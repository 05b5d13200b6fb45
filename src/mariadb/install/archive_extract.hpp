#pragma once
// Unpacking the release archive into the MariaDB folder with "extracting" events.
#include "core/event_sink.hpp"
#include "core/result.hpp"
#include "mariadb/mariadb_paths.hpp"

#include <cstddef>
#include <filesystem>

namespace qbh::mariadb {

// An event goes out after each folder or file entry whose index is a multiple of this.
inline constexpr std::size_t kExtractProgressEvery = 50;
// Written into the MariaDB folder once every entry was processed; content "ok".
inline constexpr const char* kExtractionMarkerName = ".extracted";

std::filesystem::path extraction_marker(const MariaDBPaths& paths);

// Unpacks `archive` below base_dir with the extractor of core/safe_extract (staged, links as stored,
// never written through). Entries with absolute names or ".." steps, or outside the installation
// folder, are skipped without an event; devices, pipes and sockets are skipped with a warning line.
// Modes are the archive's permission bits (no set-id). A failure leaves base_dir as it was.
// Afterwards the extraction marker is written and the archive deleted (failures of both ignored).
// Errors: "Failed to open archive: {}", "Failed to read archive: {}", "Failed to read archive entry:
// {}", "Failed to create file: {}", "Failed to extract file: {}".
Result<void> extract_mariadb_archive(const EventSink& events, const MariaDBPaths& paths,
                                     const std::filesystem::path& archive);

}  // namespace qbh::mariadb
