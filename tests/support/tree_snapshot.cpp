#include "support/tree_snapshot.hpp"

#include "support/temp_dir.hpp"

namespace qbh::testing {

std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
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

}  // namespace qbh::testing
