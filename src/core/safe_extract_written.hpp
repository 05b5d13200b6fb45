#pragma once
// What extraction wrote into its staging tree, by each entry's cleaned name ("a/b"): the size each
// regular file must have, and the mode each folder is to get once everything stands in the
// destination. Folders are made writable for their owner while the entries are written and moved
// (as tar does when it is not run as root), so their own modes can only be given at the end.
#include "core/safe_extract.hpp"
#include "core/safe_extract_staging.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qbh::safe_extract {

class WrittenEntries {
 public:
  // What now stands at `name`: a regular file of `size` bytes, a folder, or something whose size is
  // not checked (a link; a hard link's name, and, when it carried content, the file it names).
  void file(const std::string& name, std::int64_t size);
  void folder(const std::string& name, unsigned mode);
  void unchecked(const std::string& name);

  // The first recorded file below `tree` that is not a regular file of its entry's size: the last
  // check before anything moves into the destination.
  std::optional<Failure> check_sizes(const std::filesystem::path& tree) const;

  const FolderModes& folder_modes() const { return folders_; }

 private:
  std::map<std::string, std::int64_t> sizes_;
  FolderModes folders_;
};

}  // namespace qbh::safe_extract
