#include "core/fs.hpp"

#include "core/system_text.hpp"
#include "core/unique_fd.hpp"

#include "core/encoding.hpp"
#include "core/random.hpp"

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qbh::fs {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kTempSuffixBytes = 8;
constexpr int kTempNameAttempts = 16;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr mode_t kModeBits = 07777;

std::string describe(int error) { return std::generic_category().message(error); }

mode_t to_mode(stdfs::perms mode) { return static_cast<mode_t>(mode) & kModeBits; }


// Removes the temporary file unless it was renamed into place.
class TempFileGuard {
 public:
  explicit TempFileGuard(stdfs::path path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (armed_) ::unlink(path_.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void release() { armed_ = false; }

 private:
  stdfs::path path_;
  bool armed_ = true;
};

Result<void> make_one_dir(const stdfs::path& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) == 0) {
    // mkdir's mode passes through the umask; the caller asked for this exact mode.
    if (::chmod(dir.c_str(), mode) != 0) {
      return make_error("Failed to set the mode of folder {}: {}", dir.string(), describe(errno));
    }
    return success();
  }
  const int error = errno;
  struct stat info {};
  if (error == EEXIST && ::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return success();  // made meanwhile, or already there
    return make_error("Failed to create folder {}: {}", dir.string(), describe(ENOTDIR));
  }
  return make_error("Failed to create folder {}: {}", dir.string(), describe(error));
}

Result<void> write_all(int fd, std::string_view content, const stdfs::path& path) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return make_error("Failed to write {}: {}", path.string(), describe(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return success();
}

Result<void> sync_folder(const stdfs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return make_error("Failed to open folder {}: {}", dir.string(), describe(errno));
  if (::fsync(fd.get()) != 0) {
    // Some file systems cannot sync a folder at all; the rename is then as durable as they allow.
    if (errno == EINVAL || errno == ENOTSUP) return success();
    return make_error("Failed to sync folder {}: {}", dir.string(), describe(errno));
  }
  return success();
}

}  // namespace

Result<void> create_dirs(const stdfs::path& dir, stdfs::perms mode) {
  if (dir.empty()) return make_error("Failed to create folder: the path is empty");
  if (auto clean = refuse_nul(dir.native()); !clean) return make_error("Failed to create folder: {}", clean.error());
  const mode_t bits = to_mode(mode);
  stdfs::path partial;
  // Component by component like `mkdir -p`, so only the folders made here get `mode`.
  for (const auto& component : dir) {
    partial /= component;
    if (component.empty() || component == "/" || component == "." || component == "..") continue;
    struct stat info {};
    if (::stat(partial.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) {
        return make_error("Failed to create folder {}: {}", partial.string(), describe(ENOTDIR));
      }
      continue;
    }
    if (errno != ENOENT) return make_error("Failed to create folder {}: {}", partial.string(), describe(errno));
    if (auto made = make_one_dir(partial, bits); !made) return made;
  }
  return success();
}

Result<void> write_atomic(const stdfs::path& target, std::string_view content, stdfs::perms mode) {
  if (auto clean = refuse_nul(target.native()); !clean) return make_error("Failed to write: {}", clean.error());
  const stdfs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") {
    return make_error("Failed to write {}: the path does not name a file", target.string());
  }
  const stdfs::path dir = target.has_parent_path() ? target.parent_path() : stdfs::path(".");
  const mode_t bits = to_mode(mode);

  // A hidden name with a random suffix: never collides with a real file or a concurrent writer.
  stdfs::path temp;
  int raw_fd = -1;
  for (int attempt = 0; attempt < kTempNameAttempts && raw_fd < 0; ++attempt) {
    temp = dir / ("." + name.string() + ".tmp-" + encoding::hex_encode(random::secure_bytes(kTempSuffixBytes)));
    raw_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
    if (raw_fd < 0 && errno != EEXIST) break;
  }
  if (raw_fd < 0) return make_error("Failed to create a temporary file for {}: {}", target.string(), describe(errno));
  UniqueFd fd(raw_fd);
  TempFileGuard guard(temp);

  // The create mode passed through the umask; set it exactly.
  if (::fchmod(fd.get(), bits) != 0) {
    return make_error("Failed to set the mode of {}: {}", temp.string(), describe(errno));
  }
  if (auto written = write_all(fd.get(), content, temp); !written) return written;
  if (::fsync(fd.get()) != 0) return make_error("Failed to sync {}: {}", temp.string(), describe(errno));
  if (fd.close() != 0) return make_error("Failed to close {}: {}", temp.string(), describe(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return make_error("Failed to replace {}: {}", target.string(), describe(errno));
  }
  guard.release();
  // The new content is in place now; a failure here only means the rename may not survive a crash.
  return sync_folder(dir);
}

Result<std::string> read_all(const stdfs::path& file) {
  if (auto clean = refuse_nul(file.native()); !clean) return make_error("Failed to open: {}", clean.error());
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return make_error("Failed to open {}: {}", file.string(), describe(errno));
  std::string out;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    out.reserve(static_cast<std::size_t>(info.st_size));
  }
  // Read to the end rather than trusting the size: /proc files and growing files report it wrongly.
  std::array<char, kReadChunk> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error("Failed to read {}: {}", file.string(), describe(errno));
    }
    if (got == 0) break;
    out.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return out;
}

}  // namespace qbh::fs
