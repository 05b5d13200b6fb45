/*
 * Takes an exclusive flock on a file in the MariaDB folder, creating the file if needed, and moves
 * the descriptor that holds it into the returned FolderLock.
 */
#include "mariadb/folder_lock.hpp"

#include "core/os_error.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace qbh::mariadb {

std::filesystem::path lock_file(const MariaDBPaths& paths) { return paths.base_dir / kLockFileName; }

Result<std::optional<FolderLock>> FolderLock::try_take(const MariaDBPaths& paths) {
  const auto file = lock_file(paths);
  // O_NOFOLLOW makes the open fail if the file is a symbolic link.
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return make_error("cannot open {}: {}", utf8::to_lossy(file.string()), os_error_text(errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Held elsewhere is a normal answer, an empty optional, not an error.
    if (errno == EWOULDBLOCK) return std::optional<FolderLock>();
    return make_error("cannot lock {}: {}", utf8::to_lossy(file.string()), os_error_text(errno));
  }
  return std::optional<FolderLock>(FolderLock(std::move(fd)));
}

}  // namespace qbh::mariadb
