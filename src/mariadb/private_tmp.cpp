#include "mariadb/private_tmp.hpp"

#include <system_error>
#include <vector>

namespace qbh::mariadb {

namespace stdfs = std::filesystem;

void empty_client_tmp_dir(const MariaDBPaths& paths) {
  const auto folder = paths.client_tmp_dir();
  std::error_code error;
  // A link in its place is not ours to follow.
  if (stdfs::symlink_status(folder, error).type() != stdfs::file_type::directory) return;
  std::vector<stdfs::path> entries;
  for (stdfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) {
    std::error_code ignored;
    stdfs::remove_all(entry, ignored);
  }
}

}  // namespace qbh::mariadb
