#include "core/safe_extract.hpp"

#include "core/decoded_queue.hpp"
#include "core/os_error.hpp"
#include "core/safe_extract_staging.hpp"
#include "core/safe_extract_written.hpp"
#include "core/unique_fd.hpp"
#include "core/xz_source.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qbh::safe_extract {

namespace {

// Large reads keep the decoder fed with few system calls; beyond this size nothing is gained.
constexpr std::size_t kReadBlockBytes = 128U * 1024U;
// Permission bits only: set-id and sticky bits from an archive are never applied.
constexpr mode_t kPermissionBits = 0777;
// What a folder's owner keeps while the entries are written into it and moved out of it.
constexpr mode_t kOwnerAll = 0700;

// The names are relative and clean (checked before), and every entry is placed below the canonical
// staging folder, so the absolute-path flag can't be used; the same refusal is made on the names
// themselves. SECURE_SYMLINKS makes libarchive refuse a path through a link and replace a link that
// stands in an entry's place, a second guard beside the links tracked here. Without
// ARCHIVE_EXTRACT_PERM, set-id bits are dropped and the umask applies; ARCHIVE_EXTRACT_OWNER is never
// set, so a run as root does not hand files to the archive's owners.
constexpr int kWriteFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

struct ReadArchiveDeleter {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
struct WriteArchiveDeleter {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveDeleter>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveDeleter>;

// libarchive converts names between the archive's charset (UTF-16 in 7z, UTF-8 in pax headers) and
// the locale's; the process runs in the C locale, where any non-ASCII name would fail. A UTF-8
// locale for this thread alone fixes that without touching the rest of the process.
class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (locale_ != nullptr) previous_ = uselocale(locale_);
  }
  ~ScopedUtf8Locale() {
    if (locale_ == nullptr) return;
    uselocale(previous_);
    freelocale(locale_);
  }
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = LC_GLOBAL_LOCALE;
};

std::string archive_message(archive* handle) {
  const char* text = archive_error_string(handle);
  return text != nullptr && *text != '\0' ? text : "unknown archive error";
}

// The writer's message names the step ("Write failed"); the system's reason follows it.
std::string writer_message(archive* writer) {
  const int error = archive_errno(writer);
  if (error <= 0) return archive_message(writer);
  return fmt::format("{}: {}", archive_message(writer), os_error_text(error));
}

// The process's umask, read without changing it: another thread may be creating files meanwhile.
mode_t process_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

Failure failure(Stage stage, std::string subject, std::string message) {
  return Failure{stage, std::move(subject), std::move(message)};
}

// The path's segments without empty and "." ones: "./a//b/" is {"a", "b"}.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> found;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (!segment.empty() && segment != ".") found.push_back(segment);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return found;
}

// The first `count` segments joined by "/": the cleaned name of a path's leading part.
std::string leading_part(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t index = 0; index < count; ++index) {
    if (index > 0) out += '/';
    out += parts[index];
  }
  return out;
}

// "./a//b/" is "a/b".
std::string cleaned_name(std::string_view name) {
  const auto parts = segments(name);
  return leading_part(parts, parts.size());
}

// The symbolic links this extraction has made so far, by cleaned name. The staging folder starts
// empty, so these are the only links a later entry could be written through.
class MadeLinks {
 public:
  // The first of the path's leading `count` parts that is such a link.
  std::optional<std::string> first_on(const std::vector<std::string_view>& parts, std::size_t count) const {
    for (std::size_t length = 1; length <= count; ++length) {
      std::string part = leading_part(parts, length);
      if (links_.count(part) != 0) return part;
    }
    return std::nullopt;
  }

  // Whatever stood at the entry's name is gone; a link now stands there if the entry is one.
  void record(const Entry& entry) {
    std::string name = cleaned_name(entry.name);
    links_.erase(name);
    if (entry.type == EntryType::symlink) links_.insert(std::move(name));
  }

 private:
  std::set<std::string> links_;
};

struct OpenedReader {
  UniqueFd fd;
  std::unique_ptr<XzSource> xz;  // before the reader: the reader is freed first
  ReadArchive reader;
};

la_ssize_t read_from_xz(archive* handle, void* source, const void** block) {
  auto& xz = *static_cast<XzSource*>(source);
  const std::string_view next = xz.next();
  *block = next.data();
  if (next.empty() && xz.error()) {
    archive_set_error(handle, EIO, "%s", xz.error()->c_str());
    return -1;
  }
  return static_cast<la_ssize_t>(next.size());
}

// The archive opened for reading in every format this module knows. An xz stream is decompressed
// on a thread of its own (XzSource), so libarchive reads a plain tar beside it.
std::optional<Failure> open_reader(const std::filesystem::path& archive_path, OpenedReader& opened) {
  opened.fd.reset(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!opened.fd.valid()) return failure(Stage::open, archive_path.string(), os_error_text(errno));
  opened.reader.reset(archive_read_new());
  if (!opened.reader) return failure(Stage::read, {}, "out of memory");
  archive_read_support_format_7zip(opened.reader.get());
  archive_read_support_format_tar(opened.reader.get());
  archive_read_support_filter_xz(opened.reader.get());
  archive_read_support_filter_gzip(opened.reader.get());
  int opened_status = ARCHIVE_OK;
  if (starts_as_xz(opened.fd.get())) {
    opened.xz = std::make_unique<XzSource>(opened.fd.get());
    opened_status = archive_read_open(opened.reader.get(), opened.xz.get(), nullptr, &read_from_xz, nullptr);
  } else {
    opened_status = archive_read_open_fd(opened.reader.get(), opened.fd.get(), kReadBlockBytes);
  }
  if (opened_status != ARCHIVE_OK) return failure(Stage::read, {}, archive_message(opened.reader.get()));
  return std::nullopt;
}

Entry describe(archive_entry* entry, std::size_t index, std::string name) {
  Entry described;
  described.index = index;
  described.name = std::move(name);
  if (const char* hardlink = archive_entry_hardlink(entry)) {
    described.type = EntryType::hardlink;
    described.link_target = hardlink;
    return described;
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      described.type = EntryType::file;
      break;
    case AE_IFDIR:
      described.type = EntryType::folder;
      break;
    case AE_IFLNK: {
      described.type = EntryType::symlink;
      const char* target = archive_entry_symlink(entry);
      described.link_target = target != nullptr ? target : "";
      break;
    }
    default:
      described.type = EntryType::other;
  }
  return described;
}

enum class Placement { write, pass_over };

// The rules every entry meets, whatever the screen decided: a refusal, or whether it is written.
Result<Placement> placement(const Entry& entry, const MadeLinks& links) {
  const auto refuse = [&entry](std::string_view message) {
    return make_error("{}: {}", entry.name, message);
  };
  const auto parts = segments(entry.name);
  // The destination already exists as a folder: a folder entry for it has nothing to create.
  if (parts.empty() && entry.type == EntryType::folder && !entry.name.starts_with('/')) return Placement::pass_over;
  if (auto reason = name_refusal(entry.name)) return refuse(*reason);
  if (auto link = links.first_on(parts, parts.size() - 1)) {
    return refuse(fmt::format("\"{}\" is a symbolic link; nothing is written through it", *link));
  }
  switch (entry.type) {
    case EntryType::file:
    case EntryType::folder:
      return Placement::write;
    case EntryType::hardlink: {
      if (name_refusal(entry.link_target)) {
        return refuse(fmt::format("hard link target \"{}\" points outside the destination", entry.link_target));
      }
      const auto target = segments(entry.link_target);
      if (auto link = links.first_on(target, target.size())) {
        return refuse(fmt::format("hard link target \"{}\" is reached through the symbolic link \"{}\"",
                                  entry.link_target, *link));
      }
      return Placement::write;
    }
    case EntryType::symlink:
      if (entry.link_target.empty()) return refuse("link without a target");
      return Placement::write;
    case EntryType::other:
      break;
  }
  return refuse("devices, pipes and sockets are not extracted");
}

}  // namespace

std::string Failure::text() const { return subject.empty() ? message : fmt::format("{}: {}", subject, message); }

std::optional<std::string> name_refusal(std::string_view name) {
  if (name.starts_with('/')) return "absolute paths are not extracted";
  const auto parts = segments(name);
  for (const auto segment : parts) {
    if (segment == "..") return "paths with \"..\" are not extracted";
  }
  if (parts.empty()) return "entries naming the destination itself are not extracted";
  return std::nullopt;
}

Counted count_entries(const std::filesystem::path& archive_path) {
  const ScopedUtf8Locale utf8_names;
  Counted counted;
  OpenedReader opened;
  if (auto failed = open_reader(archive_path, opened)) {
    counted.failure = std::move(failed);
    return counted;
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(opened.reader.get(), &entry);
    if (next == ARCHIVE_EOF) return counted;
    if (next < ARCHIVE_WARN) {
      counted.failure = failure(Stage::entry, {}, archive_message(opened.reader.get()));
      return counted;
    }
    ++counted.entries;
  }
}

namespace {

void hand_over_failure(DecodedQueue& queue, Failure failed) {
  Decoded item;
  item.kind = Decoded::Kind::failure;
  item.failure = std::move(failed);
  queue.push(std::move(item));
}

// The decoding half, on a thread of its own: reads every entry in archive order, decides it (the
// screen, then the rules), and hands what is to be written, with its content, to the writer. The
// decisions need nothing from the disk (the links that count are the ones this extraction made), so
// they can run ahead of the writing.
std::optional<Failure> decode_entries(const std::filesystem::path& archive_path, const std::string& root_text,
                                      const Screen& screen, DecodedQueue& queue) {
  const ScopedUtf8Locale utf8_names;
  OpenedReader opened;
  if (auto failed = open_reader(archive_path, opened)) return failed;
  archive* reader = opened.reader.get();

  MadeLinks links;
  for (std::size_t index = 0;; ++index) {
    if (queue.closed()) return std::nullopt;
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader, &entry);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN) return failure(Stage::entry, {}, archive_message(reader));
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) {
      return failure(Stage::entry, {}, fmt::format("an entry name can't be read: {}", archive_message(reader)));
    }
    Entry described = describe(entry, index, raw_name);
    auto decision = screen(described);
    if (!decision) return failure(Stage::refused, {}, decision.error());
    if (*decision == Decision::skip) continue;
    auto placed_as = placement(described, links);
    if (!placed_as) return failure(Stage::refused, {}, placed_as.error());
    if (*placed_as == Placement::pass_over) continue;

    const std::string placed = root_text + "/" + described.name;
    archive_entry_copy_pathname(entry, placed.c_str());
    if (described.type == EntryType::hardlink) {
      const std::string target = root_text + "/" + described.link_target;
      archive_entry_copy_hardlink(entry, target.c_str());
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & kPermissionBits);
    // The writer fails at this entry or makes it: either way later entries are decided as if it
    // stood (a failure ends the extraction before any of them is written).
    links.record(described);
    Decoded header;
    header.kind = Decoded::Kind::header;
    header.entry.reset(archive_entry_clone(entry));
    if (!header.entry) return failure(Stage::read, {}, "out of memory");
    header.described = described;
    if (!queue.push(std::move(header))) return std::nullopt;

    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int status = archive_read_data_block(reader, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) return failure(Stage::write, described.name, archive_message(reader));
      if (size == 0) continue;
      Decoded data;
      data.kind = Decoded::Kind::data;
      data.bytes.assign(static_cast<const char*>(block), size);
      data.offset = offset;
      if (!queue.push(std::move(data))) return std::nullopt;
    }
    Decoded end;
    end.kind = Decoded::Kind::entry_end;
    if (!queue.push(std::move(end))) return std::nullopt;
  }
  Decoded end;
  end.kind = Decoded::Kind::archive_end;
  queue.push(std::move(end));
  return std::nullopt;
}

// The decoding thread, stopped and joined on every way out of the writer.
class DecodingThread {
 public:
  DecodingThread(const std::filesystem::path& archive_path, const std::string& root_text, const Screen& screen,
                 DecodedQueue& queue)
      : queue_(queue), thread_([&archive_path, &root_text, &screen, &queue] {
          try {
            if (auto failed = decode_entries(archive_path, root_text, screen, queue)) {
              hand_over_failure(queue, std::move(*failed));
            }
          } catch (const std::exception& error) {
            hand_over_failure(queue, failure(Stage::read, {}, error.what()));
          }
        }) {}
  ~DecodingThread() {
    queue_.close();
    thread_.join();
  }
  DecodingThread(const DecodingThread&) = delete;
  DecodingThread& operator=(const DecodingThread&) = delete;

 private:
  DecodedQueue& queue_;
  std::thread thread_;
};

// The bytes of content an entry brings: its size less the holes of a sparse file. None for what
// has no content of its own (folders, links) or no size.
std::optional<std::int64_t> content_bytes(archive_entry* entry, EntryType type) {
  if ((type != EntryType::file && type != EntryType::hardlink) || archive_entry_size_is_set(entry) == 0) {
    return std::nullopt;
  }
  if (archive_entry_sparse_reset(entry) == 0) return archive_entry_size(entry);
  std::int64_t total = 0;
  la_int64_t offset = 0;
  la_int64_t length = 0;
  while (archive_entry_sparse_next(entry, &offset, &length) == ARCHIVE_OK) total += length;
  return total;
}

// The entry being written: what its content must come to, and what reached the writer so far.
struct CurrentEntry {
  Entry described;
  std::string name;  // cleaned
  std::optional<std::int64_t> expected;
  std::int64_t written = 0;
};

// Notes what a written header made; a folder's own mode is kept for the end.
void record_header(const Decoded& item, const CurrentEntry& current, mode_t folder_mode, WrittenEntries& made) {
  switch (current.described.type) {
    case EntryType::file:
      if (archive_entry_size_is_set(item.entry.get()) != 0) {
        made.file(current.name, archive_entry_size(item.entry.get()));
      } else {
        made.unchecked(current.name);
      }
      break;
    case EntryType::hardlink:
      made.unchecked(current.name);
      // Content on a hard link replaces the content of the file it names.
      if (current.expected.value_or(0) > 0) made.unchecked(cleaned_name(current.described.link_target));
      break;
    case EntryType::folder:
      made.folder(current.name, folder_mode);
      break;
    case EntryType::symlink:
    case EntryType::other:
      made.unchecked(current.name);
      break;
  }
}

// Every entry the screen and the rules let through, written below `root` (the staging tree): the
// decoding runs on a second thread while this one creates the files, as tar does beside its xz.
// Anything short of a clean ARCHIVE_OK from the writer fails the extraction: libarchive reports a
// data write that failed (a full disk among them) as a mere warning.
std::optional<Failure> unpack(const std::filesystem::path& archive_path, const std::string& root_text,
                              const Screen& screen, const Written& written, WrittenEntries& made) {
  WriteArchive writer(archive_write_disk_new());
  if (!writer) return failure(Stage::create, {}, "out of memory");
  archive_write_disk_set_options(writer.get(), kWriteFlags);
  const mode_t umask = process_umask();

  DecodedQueue queue;
  const DecodingThread decoding(archive_path, root_text, screen, queue);
  std::deque<Decoded> batch;
  CurrentEntry current;
  while (queue.take(batch)) {
    for (auto& item : batch) {
      switch (item.kind) {
        case Decoded::Kind::header: {
          current = CurrentEntry{std::move(item.described), {}, std::nullopt, 0};
          current.name = cleaned_name(current.described.name);
          current.expected = content_bytes(item.entry.get(), current.described.type);
          // A folder is made writable for its owner, whatever the archive says, until the end.
          const mode_t folder_mode = archive_entry_perm(item.entry.get()) & kPermissionBits & ~umask;
          if (current.described.type == EntryType::folder) archive_entry_set_perm(item.entry.get(), folder_mode | kOwnerAll);
          if (archive_write_header(writer.get(), item.entry.get()) != ARCHIVE_OK) {
            return failure(Stage::create, current.described.name, writer_message(writer.get()));
          }
          record_header(item, current, folder_mode, made);
          break;
        }
        case Decoded::Kind::data:
          if (archive_write_data_block(writer.get(), item.bytes.data(), item.bytes.size(), item.offset) != ARCHIVE_OK) {
            return failure(Stage::write, current.described.name, writer_message(writer.get()));
          }
          current.written += static_cast<std::int64_t>(item.bytes.size());
          break;
        case Decoded::Kind::entry_end:
          if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            return failure(Stage::write, current.described.name, writer_message(writer.get()));
          }
          if (current.expected && current.written != *current.expected) {
            return failure(Stage::write, current.described.name,
                           fmt::format("{} of its {} bytes were written", current.written, *current.expected));
          }
          if (written) written(current.described);
          break;
        case Decoded::Kind::failure:
          return std::move(item.failure);
        case Decoded::Kind::archive_end:
          // Folder times are set last, once nothing more is written into the folders.
          if (archive_write_close(writer.get()) != ARCHIVE_OK) {
            return failure(Stage::finish, {}, writer_message(writer.get()));
          }
          return std::nullopt;
      }
    }
    batch.clear();
  }
  return failure(Stage::read, {}, "the decoding stopped without a last entry");
}

}  // namespace

std::optional<Failure> extract(const std::filesystem::path& archive_path, const std::filesystem::path& dest,
                               const Screen& screen, const Written& written) {
  const ScopedUtf8Locale utf8_names;

  std::error_code error;
  // Resolved once, so that the secure-symlink walk over every entry's full path meets no link in the
  // destination's own path (a home folder reached through a link would otherwise refuse everything).
  const std::filesystem::path root = std::filesystem::canonical(dest, error);
  if (error) return failure(Stage::destination, dest.string(), os_error_text(error));

  std::string staging_error;
  auto staging = StagingFolder::create_for(root, staging_error);
  if (!staging) {
    return failure(Stage::destination, root.string(), fmt::format("no staging folder: {}", staging_error));
  }
  WrittenEntries made;
  if (auto failed = unpack(archive_path, staging->tree().string(), screen, written, made)) return failed;
  if (auto failed = made.check_sizes(staging->tree())) return failed;
  if (auto refused = move_into_place(staging->tree(), root, staging->replaced(), made.folder_modes())) {
    return failure(Stage::place, std::move(refused->subject), std::move(refused->message));
  }
  return std::nullopt;
}

}  // namespace qbh::safe_extract
