#pragma once
// Unpacking an archive (7z, or tar with xz or gzip) below a destination folder through libarchive,
// with a caller's screen deciding each entry. Whatever the screen says, nothing is written outside the
// destination: absolute names, ".." segments, hard links that leave it and symbolic links whose
// target leaves it are refused, links already in the destination are never followed, set-id bits
// and ownership are never applied (modes are the archive's & 0777, less the umask).
#include "core/result.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::safe_extract {

enum class EntryType { file, folder, symlink, hardlink, other /* devices, pipes, sockets */ };

struct Entry {
  std::size_t index = 0;  // from 0, in archive order, skipped entries included
  std::string name;       // as stored
  EntryType type = EntryType::file;
  std::string link_target;  // of a symbolic or hard link; empty otherwise
};

// Why a name can't be placed below the destination ("absolute paths are not extracted", "paths with
// \"..\" are not extracted"); none for a clean relative name.
std::optional<std::string> name_refusal(std::string_view name);

// Whether a symbolic link at `name` pointing at `target` stays below the destination. ".." is allowed
// only as leading segments, at most as many as the link's own folder is deep: after a normal segment
// a ".." would climb from wherever that segment (possibly another link) leads.
bool link_stays_inside(std::string_view name, std::string_view target);

enum class Decision { extract, skip };
// Decides each entry before anything of it is written; an error ends the extraction.
using Screen = std::function<Result<Decision>(const Entry& entry)>;
// Told of each entry once it is on disk.
using Written = std::function<void(const Entry& entry)>;

enum class Stage {
  destination,  // the destination folder can't be resolved
  open,         // the archive file can't be opened
  read,         // the archive can't be read at all (format, signature)
  entry,        // an entry's header can't be read
  create,       // an entry can't be created on disk
  write,        // an entry's content can't be decoded or written
  finish,       // the final folder modes and times can't be set
  refused,      // the screen's error, or a name or link that leaves the destination
};

struct Failure {
  Stage stage = Stage::read;
  std::string subject;  // the archive or destination path, or the entry name; empty when none applies
  std::string message;  // the reader's, writer's or system's message
  // "subject: message", or the message alone.
  std::string text() const;
};

struct Counted {
  std::size_t entries = 0;
  std::optional<Failure> failure;
};

// The number of entries, from a pass over the headers (a compressed tar is decoded to find them).
Counted count_entries(const std::filesystem::path& archive);

// Unpacks every entry the screen lets through below the existing folder `dest`. What was written
// before a failure stays.
std::optional<Failure> extract(const std::filesystem::path& archive, const std::filesystem::path& dest,
                               const Screen& screen, const Written& written = {});

}  // namespace qbh::safe_extract
