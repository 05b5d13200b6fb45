#pragma once
// A folder tree as a comparable value: relative path -> "file:<content>", "dir" or "link:<target>".
// Links are recorded, never followed.
#include <filesystem>
#include <map>
#include <string>

namespace qbh::testing {

std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root);

// The permission bits (07777) of every entry below `root` but links, by relative path.
std::map<std::string, unsigned> tree_modes(const std::filesystem::path& root);

}  // namespace qbh::testing
