/*
 * Walks a folder tree and turns it into ordered maps keyed by path relative to the root, so two
 * states of a tree can be compared as plain values. One walk records content and the other
 * permission bits.
 */
#include "support/tree_snapshot.hpp"

#include "support/temp_dir.hpp"

namespace qbh::testing {

std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    // Links are tested first because is_directory() looks through them: a link to a folder would
    // otherwise be recorded as "dir".
    if (it->is_symlink()) {
      entries[relative] = "link:" + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[relative] = "dir";
    } else {
      entries[relative] = "file:" + read_text(it->path());
    }
  }
  return entries;
}

std::map<std::string, unsigned> tree_modes(const std::filesystem::path& root) {
  std::map<std::string, unsigned> modes;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    if (it->is_symlink()) continue;
    modes[it->path().lexically_relative(root).string()] = mode_of(it->path());
  }
  return modes;
}

}  // namespace qbh::testing
