#include "core/fs.hpp"

#include "core/encoding.hpp"
#include "core/os_error.hpp"
#include "core/random.hpp"
#include "core/system_text.hpp"
#include "core/unique_fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <time.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qbh::fs {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kTempSuffixBytes = 8;
constexpr std::string_view kTempMarker = ".tmp-";
constexpr int kTempNameAttempts = 16;
constexpr std::size_t kAsideSuffixBytes = 4;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr mode_t kModeBits = 07777;
// What open(2) gives a new file before the umask.
constexpr mode_t kNewFileMode = 0666;
// The kernel's own bound on links followed in one lookup.
constexpr int kMaxLinkHops = 40;

std::string describe(int error) { return std::generic_category().message(error); }

mode_t to_mode(stdfs::perms mode) { return static_cast<mode_t>(mode) & kModeBits; }

Error os_failure(int error) { return make_error(os_error_text(error)); }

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

// 0, or the error number of the write that failed.
int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

Result<void> sync_folder(const stdfs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return os_failure(errno);
  if (::fsync(fd.get()) != 0) {
    // Some file systems cannot sync a folder at all; the rename is then as durable as they allow.
    if (errno == EINVAL || errno == ENOTSUP) return success();
    return os_failure(errno);
  }
  return success();
}

stdfs::path folder_of(const stdfs::path& file) { return file.has_parent_path() ? file.parent_path() : stdfs::path("."); }

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool older_than(const timespec& time, const timespec& limit) {
  return time.tv_sec < limit.tv_sec || (time.tv_sec == limit.tv_sec && time.tv_nsec < limit.tv_nsec);
}

// The file a path names once every symbolic link on the way to it is followed; a missing last
// component is fine (the file is about to be created there).
Result<stdfs::path> follow_links(stdfs::path path) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      return os_failure(errno);
    }
    if (!S_ISLNK(info.st_mode)) return path;
    std::error_code error;
    const stdfs::path target = stdfs::read_symlink(path, error);
    if (error) return make_error(os_error_text(error));
    path = target.is_absolute() ? target : folder_of(path) / target;
  }
  return os_failure(ELOOP);
}

// In place and never waiting: opening a pipe without a reader and writing into a full pipe or a
// busy device fail at once instead.
Result<void> truncate_and_write(const stdfs::path& file, std::string_view content) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENXIO) return make_error(kWriteWouldWait, file.string());
    return os_failure(errno);
  }
  if (const int error = write_all(fd.get(), content); error != 0) {
    if (error == EAGAIN) return make_error(kWriteWouldWait, file.string());
    return os_failure(error);
  }
  if (fd.close() != 0) return os_failure(errno);
  return success();
}

// Why a bounded read stopped; `error` is the system's error number where the system refused.
struct ReadFailure {
  enum class Kind { open, read, not_regular, too_large } kind;
  int error = 0;
};

struct BoundedRead {
  std::string bytes;
  std::optional<ReadFailure> failure;
};

BoundedRead read_failure(ReadFailure::Kind kind, int error = 0) { return BoundedRead{{}, ReadFailure{kind, error}}; }

// Looked at before it is opened, since opening some devices already does something (a tape rewinds),
// and again once open, in case another file took the name meanwhile.
BoundedRead read_regular(const stdfs::path& file, std::size_t max_bytes) {
  using Kind = ReadFailure::Kind;
  const auto refusal = [max_bytes](const struct stat& info) -> std::optional<ReadFailure> {
    if (S_ISDIR(info.st_mode)) return ReadFailure{Kind::read, EISDIR};
    if (!S_ISREG(info.st_mode)) return ReadFailure{Kind::not_regular};
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return ReadFailure{Kind::too_large};
    return std::nullopt;
  };
  struct stat named {};
  if (::stat(file.c_str(), &named) != 0) return read_failure(Kind::open, errno);
  if (auto refused = refusal(named)) return BoundedRead{{}, refused};
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return read_failure(Kind::open, errno);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return read_failure(Kind::read, errno);
  if (auto refused = refusal(opened)) return BoundedRead{{}, refused};

  BoundedRead out;
  out.bytes.reserve(static_cast<std::size_t>(opened.st_size));
  // Read to the end rather than trusting the size: /proc files and growing files report it wrongly.
  std::array<char, kReadChunk> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return read_failure(Kind::read, errno);
    }
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > max_bytes - out.bytes.size()) return read_failure(Kind::too_large);
    out.bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return out;
}

Result<void> replace_through_temp(const stdfs::path& target, std::string_view content,
                                  std::optional<stdfs::perms> mode) {
  auto temp = TempFile::create(target, mode);
  if (!temp) return std::move(temp).take_error();
  if (auto written = temp->write(content); !written) return written;
  if (auto synced = temp->sync(); !synced) return synced;
  return temp->replace_target();
}

}  // namespace

// ---- TempFile ----------------------------------------------------------------------------------------

TempFile::TempFile(stdfs::path target, stdfs::path path, int fd)
    : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}

TempFile::TempFile(TempFile&& other) noexcept
    : target_(std::move(other.target_)), path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
  // Unlinked while still locked, so a clean-up never sees it unlocked under its name.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  path_.clear();
  fd_ = -1;
}

Result<TempFile> TempFile::create(const stdfs::path& target, std::optional<stdfs::perms> mode) {
  if (auto clean = refuse_nul(target.native()); !clean) return std::move(clean).take_error();
  const stdfs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return os_failure(EISDIR);
  const stdfs::path dir = folder_of(target);
  const mode_t bits = mode ? to_mode(*mode) : kNewFileMode;

  // A hidden name with a random suffix: never collides with a real file or a concurrent writer.
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    const stdfs::path path =
        dir / fmt::format(".{}{}{}", name.string(), kTempMarker, encoding::hex_encode(random::secure_bytes(kTempSuffixBytes)));
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, bits));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return os_failure(errno);
    }
    TempFile file(target, path, fd.release());
    // A file system without flock gives a file a clean-up leaves alone, which is the safe side.
    static_cast<void>(::flock(file.fd_, LOCK_EX | LOCK_NB));
    // The create mode passed through the umask; an exact mode is set as asked.
    if (mode && ::fchmod(file.fd_, bits) != 0) return os_failure(errno);
    return file;
  }
  return os_failure(EEXIST);
}

Result<void> TempFile::write(std::string_view bytes) {
  if (const int error = write_all(fd_, bytes); error != 0) return os_failure(error);
  return success();
}

Result<void> TempFile::sync() {
  if (::fsync(fd_) != 0) return os_failure(errno);
  return success();
}

Result<void> TempFile::close() {
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return os_failure(errno);
  return success();
}

Result<void> TempFile::replace_target() {
  if (::rename(path_.c_str(), target_.c_str()) != 0) return os_failure(errno);
  path_.clear();
  // Closed only now: the name was locked up to the moment it went.
  if (auto closed = close(); !closed) return closed;
  // The new content is in place now; a failure here only means the rename may not survive a crash.
  return sync_folder(folder_of(target_));
}

Result<bool> TempFile::link_as_target() {
  if (::link(path_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    if (error == EEXIST) return false;
    if (error != EPERM && error != ENOTSUP && error != ENOSYS) return os_failure(error);
    // Some file systems (FUSE ones among them) have no hard links; a rename that never replaces
    // gives the same answer, and where even that is missing a plain rename is the best left.
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return false;
      if (errno != EINVAL && errno != ENOSYS) return os_failure(errno);
      if (::rename(path_.c_str(), target_.c_str()) != 0) return os_failure(errno);
    }
    path_.clear();
  }
  discard();
  if (auto synced = sync_folder(folder_of(target_)); !synced) return std::move(synced).take_error();
  return true;
}

bool is_temp_file_name(std::string_view name) {
  constexpr std::size_t kHexDigits = 2 * kTempSuffixBytes;
  const std::size_t fixed = 1 + kTempMarker.size() + kHexDigits;
  if (name.size() <= fixed || name.front() != '.') return false;
  const std::string_view suffix = name.substr(name.size() - kHexDigits);
  const std::string_view marker = name.substr(name.size() - kHexDigits - kTempMarker.size(), kTempMarker.size());
  return marker == kTempMarker && std::all_of(suffix.begin(), suffix.end(), is_lower_hex);
}

timespec file_clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

std::size_t remove_stale_temp_files(const stdfs::path& dir, const timespec& changed_before) {
  std::size_t removed = 0;
  std::error_code error;
  for (stdfs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const stdfs::path path = it->path();
    if (!is_temp_file_name(path.filename().native())) continue;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || !older_than(named.st_ctim, changed_before)) {
      continue;
    }
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev) {
      continue;
    }
    // A live writer holds its lock until the name is gone; a dead one holds nothing.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

// ---- writes ------------------------------------------------------------------------------------------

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
  if (auto replaced = replace_through_temp(target, content, mode); !replaced) {
    return make_error("Failed to write {}: {}", target.string(), replaced.error());
  }
  return success();
}

Result<void> write_through(const stdfs::path& path, std::string_view content) {
  if (auto clean = refuse_nul(path.native()); !clean) return std::move(clean).take_error();
  auto file = follow_links(path);
  if (!file) return std::move(file).take_error();
  struct stat info {};
  if (::stat(file->c_str(), &info) != 0) {
    if (errno != ENOENT) return os_failure(errno);
    return replace_through_temp(*file, content, std::nullopt);
  }
  // A rename would give the other names the old content and turn a device or pipe into a file.
  if (!S_ISREG(info.st_mode) || info.st_nlink > 1) return truncate_and_write(*file, content);
  return replace_through_temp(*file, content, stdfs::perms(info.st_mode & kModeBits));
}

Result<stdfs::path> move_aside(const stdfs::path& file, std::string_view tag) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    const stdfs::path aside =
        folder_of(file) / fmt::format("{}.{}-{}-{}", file.filename().string(), tag, seconds,
                                      encoding::hex_encode(random::secure_bytes(kAsideSuffixBytes)));
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return os_failure(errno);
    // No RENAME_NOREPLACE on this file system: a link never replaces either.
    if (::link(file.c_str(), aside.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return os_failure(errno);
    }
    if (::unlink(file.c_str()) != 0) return os_failure(errno);
    return aside;
  }
  return os_failure(EEXIST);
}

Result<std::string> read_all(const stdfs::path& file) {
  if (auto clean = refuse_nul(file.native()); !clean) return make_error("Failed to open: {}", clean.error());
  auto read = read_regular(file, std::numeric_limits<std::size_t>::max());
  if (!read.failure) return std::move(read.bytes);
  switch (read.failure->kind) {
    case ReadFailure::Kind::open:
      return make_error("Failed to open {}: {}", file.string(), describe(read.failure->error));
    case ReadFailure::Kind::read:
      return make_error("Failed to read {}: {}", file.string(), describe(read.failure->error));
    case ReadFailure::Kind::not_regular:
      return make_error(kNotARegularFile, file.string());
    case ReadFailure::Kind::too_large:
      break;
  }
  return make_error(kFileTooLarge, file.string(), std::numeric_limits<std::size_t>::max());
}

Result<std::string> read_regular_file(const stdfs::path& file, std::size_t max_bytes) {
  if (auto clean = refuse_nul(file.native()); !clean) return std::move(clean).take_error();
  auto read = read_regular(file, max_bytes);
  if (!read.failure) return std::move(read.bytes);
  switch (read.failure->kind) {
    case ReadFailure::Kind::open:
    case ReadFailure::Kind::read:
      return os_failure(read.failure->error);
    case ReadFailure::Kind::not_regular:
      return make_error(kNotARegularFile, file.string());
    case ReadFailure::Kind::too_large:
      break;
  }
  return make_error(kFileTooLarge, file.string(), max_bytes);
}

}  // namespace qbh::fs
