#pragma once
// File helpers: whole-file reads and crash-safe writes.
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace qbh::fs {

// Creates the folder and missing parents; folders it creates get `mode`. An existing folder is fine.
Result<void> create_dirs(const std::filesystem::path& dir, std::filesystem::perms mode = std::filesystem::perms(0700));

// Temporary file in the same folder, write, fsync, rename over `target`, fsync the folder.
// The file gets `mode`; on any failure the temporary file is removed and `target` is untouched.
// Error texts carry the system's description of the cause.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view content,
                          std::filesystem::perms mode = std::filesystem::perms(0600));

// The whole file's bytes. Error texts carry the system's description of the cause
// ("No such file or directory (os error 2)" style is not required; strerror text is).
Result<std::string> read_all(const std::filesystem::path& file);

}  // namespace qbh::fs
