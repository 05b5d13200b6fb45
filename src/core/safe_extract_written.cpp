/*
 * Keeps each name in at most one of two maps, so the last entry recorded for a repeated name
 * decides, and later compares the recorded sizes with what is on disk.
 */
#include "core/safe_extract_written.hpp"

#include "core/os_error.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

namespace qbh::safe_extract {

void WrittenEntries::file(const std::string& name, std::int64_t size) {
  folders_.erase(name);
  sizes_[name] = size;
}

void WrittenEntries::folder(const std::string& name, unsigned mode) {
  sizes_.erase(name);
  folders_[name] = mode;
}

void WrittenEntries::unchecked(const std::string& name) {
  sizes_.erase(name);
  folders_.erase(name);
}

std::optional<Failure> WrittenEntries::check_sizes(const std::filesystem::path& tree) const {
  for (const auto& [name, size] : sizes_) {
    struct stat info {};
    // lstat rather than stat: a link standing at the name fails the next test instead of lending
    // its target's type and size.
    if (::lstat((tree / name).c_str(), &info) != 0) return Failure{Stage::write, name, os_error_text(errno)};
    if (!S_ISREG(info.st_mode)) return Failure{Stage::write, name, "is no longer a regular file"};
    if (info.st_size != size) {
      return Failure{Stage::write, name,
                     fmt::format("{} bytes were written where the archive holds {}", info.st_size, size)};
    }
  }
  return std::nullopt;
}

}  // namespace qbh::safe_extract
