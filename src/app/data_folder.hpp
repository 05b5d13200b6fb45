#pragma once
// The application data folder at start: owner-only before anything writes there (the web view
// would otherwise make it 0755 first), and rid of the temporary files that crashed writers left.
#include "core/result.hpp"

#include <ctime>
#include <filesystem>

namespace qbh::app {

inline constexpr std::filesystem::perms kDataFolderMode = std::filesystem::perms(0700);

// Creates `dir` (and missing parents) 0700, narrows an existing one to 0700, then removes the
// temporary files last changed before `started` (fs::file_clock_now() taken first thing at start)
// from it and from its direct sub-folders.
Result<void> prepare_data_folder(const std::filesystem::path& dir, const timespec& started);

}  // namespace qbh::app
