/*
 * Unpacks an archive into a server folder and reports success only when the server program then
 * lies directly in it. The command creates the destination, notes which file the archive is,
 * leaves the unpacking to the shared extractor and then looks for the program. The archive is
 * deleted only after that check, so no failure path removes it. When just the program is missing,
 * a few names from the folder are printed to help find the cause.
 */
#include "fxserver/extract.hpp"

#include "core/debug_quote.hpp"

#include "core/os_error.hpp"
#include "core/safe_extract.hpp"
#include "core/utf8.hpp"
#include "platform/profile.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace qbh::fxserver {

namespace {

namespace profile = platform::profile;


// unique_ptr calls this only for a non-null stream, so a failed opendir never reaches closedir.
struct DirDeleter {
  void operator()(DIR* dir) const { closedir(dir); }
};

void print_line(std::string_view text) {
  fmt::print("[Extract] {}\n", text);
  std::fflush(stdout);
}

// Which file a name stands for, its links not followed.
struct FileIdentity {
  // Both fields are needed, since inode numbers repeat across file systems.
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace

Result<std::vector<std::string>> list_dir_names(const std::filesystem::path& dir, std::size_t max_count) {
  std::unique_ptr<DIR, DirDeleter> stream(opendir(dir.c_str()));
  if (!stream) return make_error(os_error_text(errno));
  std::vector<std::string> names;
  // Checked before each read, so a count of 0 reads nothing; the "." and ".." entries don't use up
  // the count.
  while (names.size() < max_count) {
    const dirent* entry = readdir(stream.get());
    if (entry == nullptr) break;  // the end, or an entry that can't be read: the listing stops
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // The text in the entry belongs to the stream and may be overwritten by the next readdir, so
    // the list keeps its own copy.
    names.push_back(utf8::to_lossy(name));
  }
  return names;
}

Result<void> extract_archive(const std::filesystem::path& archive_path, const std::filesystem::path& dest) {
  // Every entry is wanted; the refusals of unsafe names, links and devices are the extractor's own.
  const auto everything = [](const safe_extract::Entry&) -> Result<safe_extract::Decision> {
    return safe_extract::Decision::extract;
  };
  // The extractor's answer holds a value on failure, the reverse of a Result.
  if (auto failed = safe_extract::extract(archive_path, dest, everything)) return make_error(failed->text());
  return success();
}

Result<void> extract_7z(const std::string& archive_path, const std::string& dest_dir) {
  print_line(fmt::format("Archive: {}", archive_path));
  print_line(fmt::format("Destination: {}", dest_dir));

  const std::filesystem::path dest(dest_dir);
  std::error_code error;
  std::filesystem::create_directories(dest, error);
  // A destination that already exists as a folder is no error here.
  if (error) return make_error("Failed to create destination directory: {}", os_error_text(error));

  // Must be taken before unpacking: afterwards the same path may name a file that came out of the
  // archive.
  const auto archive = identity_of(archive_path);
  if (auto extracted = extract_archive(archive_path, dest); !extracted) {
    return make_error("Failed to extract archive: {}", extracted.error());
  }

  const std::filesystem::path program = dest / profile::kFxServerProgram;
  // A check that itself fails reads as not found and leads to the error at the end.
  if (std::filesystem::exists(program, error)) {
    print_line(fmt::format("{} found at: {}", profile::kFxServerProgram, debug_quoted(program.string())));
    // An entry of the archive may now stand at the archive's own path: that one stays. A leftover
    // archive is harmless.
    if (archive && identity_of(archive_path) == archive) std::filesystem::remove(archive_path, error);
    return success();
  }
  // Best effort: if the folder can't be listed, only this console line is lost.
  if (auto names = list_dir_names(dest, kListedNames)) {
    std::string listing = "[";
    for (std::size_t index = 0; index < names->size(); ++index) {
      if (index > 0) listing += ", ";
      listing += debug_quoted((*names)[index]);
    }
    listing += "]";
    print_line(fmt::format("Contents of {}: {}", dest_dir, listing));
  }
  // What was unpacked stays in the folder at this point; nothing is rolled back.
  return make_error("{} not found after extraction. Check if the archive extracted correctly to: {}",
                    profile::kFxServerProgram, dest_dir);
}

}  // namespace qbh::fxserver
