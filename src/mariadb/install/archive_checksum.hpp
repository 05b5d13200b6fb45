#pragma once
// Checking a saved release archive against the SHA-256 that the release publishes beside it, before
// any of its programs is unpacked (and later run).
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::mariadb {

// The checksum file in the archive's own folder on the release host.
inline constexpr const char* kChecksumFileName = "sha256sums.txt";

// The release host's address of the checksum file.
std::string mariadb_checksum_url();

// The digest (lower-case hex) listed for `name` in a checksum file in sha256sum's format: one
// "<64 hex digits>  <name>" a line, the name possibly after "*" (binary mode) or "./". The first line
// for the name counts; none when no line lists it.
std::optional<std::string> listed_digest(std::string_view sums, std::string_view name);

// The SHA-256 of the file's content in lower-case hex, read in blocks (archives are large).
Result<std::string> file_sha256_hex(const std::filesystem::path& file);

// Fetches the checksum file and compares. A missing line or a mismatch deletes the archive; a
// checksum file that can't be fetched keeps it. An archive that can't be read fails with
// "Failed to open archive: {}".
Result<void> verify_mariadb_archive(const std::filesystem::path& archive);

}  // namespace qbh::mariadb
