#pragma once
// Which process of ours uses the MariaDB folder: the one holding an exclusive flock on a file in it.
// The kernel drops a flock when its process ends, however it ends, so a lock found held belongs to a
// live process of ours, and a server found running on the data folder while nobody holds the lock was
// left by a process that is gone.
#include "core/result.hpp"
#include "core/unique_fd.hpp"
#include "mariadb/mariadb_paths.hpp"

#include <filesystem>
#include <optional>

namespace qbh::mariadb {

inline constexpr const char* kLockFileName = "mariadb.lock";
inline constexpr const char* kInUseByAnotherProcess = "MariaDB is in use by another QuillBarrow process";

std::filesystem::path lock_file(const MariaDBPaths& paths);

class FolderLock {
 public:
  // Taken without waiting; none while another process (or another state of this one) holds it. The
  // MariaDB folder must exist. The descriptor is never inherited: a server we start must not keep
  // the folder locked once we are gone.
  static Result<std::optional<FolderLock>> try_take(const MariaDBPaths& paths);

 private:
  explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace qbh::mariadb
