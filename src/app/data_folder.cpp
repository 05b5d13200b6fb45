/*
 * Prepares the data folder in a fixed order: create it, narrow its mode, then sweep out stale
 * temporary files. Failing to create or narrow it is returned to the caller, while trouble listing
 * it only cuts the sweep short.
 */
#include "app/data_folder.hpp"

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qbh::app {

namespace {

namespace stdfs = std::filesystem;

// Includes setuid, setgid and sticky, so a folder at 02700 does not pass for 0700 and is reset.
constexpr mode_t kPermissionBits = 07777;

Result<void> make_owner_only(const stdfs::path& dir) {
  // Check and change both go through this descriptor, so they act on the same directory even if
  // the path is replaced in between.
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return make_error("Cannot open the data folder {}: {}", dir.string(), os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return make_error("Cannot inspect the data folder {}: {}", dir.string(), os_error_text(errno));
  }
  const auto wanted = static_cast<mode_t>(kDataFolderMode);
  if ((info.st_mode & kPermissionBits) == wanted) return success();
  if (::fchmod(fd.get(), wanted) != 0) {
    return make_error("Cannot make the data folder {} private: {}", dir.string(), os_error_text(errno));
  }
  return success();
}

std::size_t sweep(const stdfs::path& dir, const timespec& started) {
  std::size_t removed = fs::remove_stale_temp_files(dir, started);
  std::error_code error;
  // A failed open or increment sets `error` and ends the loop, keeping the count so far.
  for (stdfs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    // Not through links: what they point at is not ours to clean.
    if (it->is_directory(kind_error) && !it->is_symlink(kind_error)) {
      removed += fs::remove_stale_temp_files(it->path(), started);
    }
  }
  return removed;
}

}  // namespace

Result<void> prepare_data_folder(const stdfs::path& dir, const timespec& started) {
  if (auto made = fs::create_dirs(dir, kDataFolderMode); !made) return made;
  if (auto private_dir = make_owner_only(dir); !private_dir) return private_dir;
  if (const std::size_t removed = sweep(dir, started); removed > 0) {
    log::info(log::targets::kLib, "Removed {} temporary files an earlier run left in {}", removed, dir.string());
  }
  return success();
}

}  // namespace qbh::app
