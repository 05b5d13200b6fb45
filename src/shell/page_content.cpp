#include "shell/page_content.hpp"

#include <algorithm>

namespace qbh::shell {

namespace {

constexpr const char* kIndexAsset = "index.html";

bool has_parent_segment(std::string_view path) {
  while (true) {
    const std::size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

const EmbeddedAsset* PageContent::find_asset(std::string_view path) const {
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = kIndexAsset;
  // No asset has such a path, but refusing them here keeps a traversal from ever reaching a table
  // that might one day be backed by files.
  if (has_parent_segment(path)) return nullptr;
  const auto found =
      std::find_if(assets.begin(), assets.end(), [path](const EmbeddedAsset& asset) { return asset.path == path; });
  return found == assets.end() ? nullptr : &*found;
}

}  // namespace qbh::shell
