#pragma once
// File helpers: whole-file reads, crash-safe writes and the clean-up of what a crash leaves behind.
#include "core/result.hpp"

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::fs {

// Creates the folder and missing parents; folders it creates get `mode`. An existing folder is fine.
Result<void> create_dirs(const std::filesystem::path& dir, std::filesystem::perms mode = std::filesystem::perms(0700));

// A temporary file beside `target`, named "." + target's name + ".tmp-" + 16 hex digits. It holds
// an exclusive lock for its whole life, so a clean-up can tell the file of a live writer from one a
// crashed writer left. Removed when it goes, unless it was moved into place.
// Error texts are the system's description alone ("No such file or directory (os error 2)"); callers
// add what they were doing.
class TempFile {
 public:
  // `mode`: exact permission bits; none gives a new file's usual mode (0666 less the umask).
  static Result<TempFile> create(const std::filesystem::path& target, std::optional<std::filesystem::perms> mode);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }

  Result<void> write(std::string_view bytes);
  // fsync; the caller then either commits or lets the file go.
  Result<void> sync();
  // Closes, renames over the target and syncs the folder.
  Result<void> replace_target();
  // Links the file in as the target without ever replacing one: false when the target exists
  // already (the first writer won). The temporary name goes once it is linked.
  Result<bool> link_as_target();

 private:
  TempFile(std::filesystem::path target, std::filesystem::path path, int fd);
  Result<void> close();
  void discard();

  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
};

// Whether a file name is one TempFile makes.
bool is_temp_file_name(std::string_view name);

// Now, by the clock the kernel stamps file times with (it runs a little behind the precise clock).
timespec file_clock_now();

// Removes the temporary files of crashed writers in `dir` (not below it): names TempFile makes, last
// changed before `changed_before`, that no live writer holds locked. Answers how many went.
std::size_t remove_stale_temp_files(const std::filesystem::path& dir, const timespec& changed_before);

// Temporary file in the same folder, write, fsync, rename over `target`, fsync the folder.
// The file gets `mode`; on any failure the temporary file is removed and `target` is untouched.
// Error texts name what failed and carry the system's description of the cause.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view content,
                          std::filesystem::perms mode = std::filesystem::perms(0600));

// A pipe without a reader, a full pipe or a device that is not ready: the write would wait.
inline constexpr const char* kWriteWouldWait =
    "{} takes no data now (a pipe without a reader, or a full pipe or device), and a write never waits for it";

// Writes to what `path` names, as a plain create-or-truncate would: through symbolic links to their
// target; in place for a file with more than one hard link or one that is not a regular file, so
// every name and the special file keep seeing it; otherwise crash-safe through a temporary file that
// keeps the old file's mode, and a new file gets the usual mode (0666 less the umask).
// It never waits: a pipe or device that would make it wait is refused with kWriteWouldWait.
// Error texts are the system's description alone.
Result<void> write_through(const std::filesystem::path& path, std::string_view content);

// Renames `file` to "<name>.<tag>-<seconds>-<random>" beside it, never over an existing file.
// Answers the new path.
Result<std::filesystem::path> move_aside(const std::filesystem::path& file, std::string_view tag);

// A read of a pipe, device or socket may never end (a pipe without a writer, /dev/zero), so only
// regular files are read.
inline constexpr const char* kNotARegularFile =
    "{} is not a regular file: pipes, devices and sockets are not read, since such a read may never end";
inline constexpr const char* kFileTooLarge = "{} is larger than {} bytes, the most that is read of a file";

// The whole file's bytes. Error texts carry the system's description of the cause
// ("No such file or directory (os error 2)" style is not required; strerror text is).
// Regular files only (kNotARegularFile), opened without waiting.
Result<std::string> read_all(const std::filesystem::path& file);

// The whole of a regular file of at most `max_bytes`, opened without waiting: anything else is
// refused at once (kNotARegularFile, kFileTooLarge). Other error texts are the system's description
// alone ("No such file or directory (os error 2)").
Result<std::string> read_regular_file(const std::filesystem::path& file, std::size_t max_bytes);

}  // namespace qbh::fs
