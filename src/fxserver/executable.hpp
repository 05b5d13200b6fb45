#pragma once
// Which server program a server folder holds: its launcher at the top, or in the artifact sub-folder
// with the highest build number.
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::fxserver {

struct ServerExecutable {
  std::filesystem::path program;      // absolute, so the change of working folder cannot move it
  std::filesystem::path working_dir;  // the folder that holds the program
  // Set when the program came from an artifact sub-folder: that folder's build number.
  std::optional<std::uint32_t> build;
};

// The build number of an artifact folder's name: the part before the first "-" (the whole name
// without one), an optional "+", then decimal digits only, within 32 bits. None when the name is not
// valid UTF-8 or that part doesn't read.
std::optional<std::uint32_t> parse_build_number(std::string_view folder_name);

// The launcher at the top of `server_path`, else the sub-folder holding one with the greatest build
// number (names that don't read count as 0; on a tie the first listed wins). Fails with
// "run.sh not found at: {} or any subdirectories".
Result<ServerExecutable> find_server_executable(const std::filesystem::path& server_path);

// The folder exists and holds the launcher at the top or in any entry of its own. Never fails.
bool is_server_folder(const std::filesystem::path& server_path);

// `server_path` joined with the launcher's name.
std::filesystem::path top_level_program(const std::filesystem::path& server_path);

// A path as text for messages: invalid UTF-8 replaced, the path itself left as it is.
std::string display_path(const std::filesystem::path& path);

}  // namespace qbh::fxserver
