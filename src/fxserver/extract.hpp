#pragma once
// Unpacking a saved server build (the Linux build's tar.xz, or a 7z archive) into a server folder.
#include "core/result.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::fxserver {

// How many names of the destination folder the failure report shows.
inline constexpr std::size_t kListedNames = 10;

// The names of up to `max_count` readable entries of `dir`, in the order the system lists them;
// names that are not UTF-8 get replacement characters. An error when the folder can't be listed.
Result<std::vector<std::string>> list_dir_names(const std::filesystem::path& dir, std::size_t max_count);

// Unpacks a tar.xz or 7z (LZMA, LZMA2, BCJ, BCJ2, compressed headers) archive below the existing
// folder `dest` by the extractor's rules (core/safe_extract): the Linux build's links are created as
// stored, nothing is written outside `dest` or through a link, and an entry those rules refuse ends
// the extraction. Any failure leaves `dest` as it was. The error is the reader's, writer's or rule's
// message, prefixed with the entry name.
Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& dest);

// The command: prints its "[Extract] " lines, creates `dest_dir`, unpacks, confirms that the server
// program lies at the top of the folder and then deletes the archive.
Result<void> extract_7z(const std::string& archive_path, const std::string& dest_dir);


}  // namespace qbh::fxserver
