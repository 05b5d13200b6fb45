#pragma once
// Unpacking an archive (7z, or tar with xz or gzip) below a destination folder through libarchive,
// with a caller's screen deciding each entry. The rules, whatever the screen says, are the ones
// bsdtar and GNU tar apply to an archive they don't trust:
// - nothing is written outside the destination: absolute names and ".." segments are refused, and
//   so is any entry that names the destination itself (a folder entry "." or "./" is passed over);
// - symbolic links are created as the archive stores them, whatever their target (a system root
//   inside the archive links to absolute paths of its own), but no entry is ever written through a
//   link, neither one the archive made nor one that was already in the destination: a link in an
//   entry's path refuses the entry, a link in its place is replaced;
// - hard links must name an entry of the archive below the destination, reached without a link;
// - no device, pipe or socket is created, no set-id or sticky bit and no ownership applied (modes
//   are the archive's & 0777, less the umask).
// Entries are unpacked into a staging folder beside the destination and moved in only once every
// entry was written whole (each regular file at its entry's size), so a failed extraction, a full
// disk among the causes, leaves the destination as it was. As tar does for a user who is not root,
// folders stay writable for their owner while entries go into them and are moved, and get their
// stored modes once everything is in place (read-only system folders of an Alpine root, a folder at
// 0500 or 0000); a read-only folder an earlier extraction left in the destination is entered the
// same way.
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
// \"..\" are not extracted", "entries naming the destination itself are not extracted"); none for a
// clean relative name.
std::optional<std::string> name_refusal(std::string_view name);

enum class Decision { extract, skip };
// Decides each entry before anything of it is written; an error ends the extraction. It is called
// in archive order on the decoding thread, which runs ahead of the writing (see extract).
using Screen = std::function<Result<Decision>(const Entry& entry)>;
// Told of each entry once it is written (into the staging folder), in archive order, on the thread
// that called extract.
using Written = std::function<void(const Entry& entry)>;

enum class Stage {
  destination,  // the destination folder can't be resolved, or no staging folder made for it
  open,         // the archive file can't be opened
  read,         // the archive can't be read at all (format, signature)
  entry,        // an entry's header can't be read
  create,       // an entry can't be created on disk
  write,        // an entry's content can't be decoded or written, or did not all reach the disk
  finish,       // the folder times can't be set
  refused,      // the screen's error, or an entry the rules above refuse
  place,        // the unpacked entries can't be moved into the destination (it is left as it was)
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

// Unpacks every entry the screen lets through below the existing folder `dest`, by the rules above.
// On failure nothing in `dest` has changed and the staging folder is gone. The archive is decoded
// on a second thread a few megabytes ahead of the file writing, entries still made one by one in
// archive order; the second thread has ended when this returns.
std::optional<Failure> extract(const std::filesystem::path& archive, const std::filesystem::path& dest,
                               const Screen& screen, const Written& written = {});

}  // namespace qbh::safe_extract
