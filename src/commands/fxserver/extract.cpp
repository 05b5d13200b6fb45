#include "commands/fxserver/extract.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "platform/profile.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

namespace qbh::fxserver {

namespace {

namespace profile = platform::profile;

// Large reads keep the decoder fed with few system calls; beyond this size nothing is gained.
constexpr std::size_t kReadBlockBytes = 128U * 1024U;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDeleteCharacter = 0x7F;

// The names are relative and clean (checked before), and every entry is placed below the canonical
// destination, so the absolute-path flag can't be used; the same refusal is made on the names
// themselves. Without ARCHIVE_EXTRACT_PERM, set-id bits are dropped and the umask applies;
// ARCHIVE_EXTRACT_OWNER is never set, so a run as root does not hand files to the archive's owners.
constexpr int kWriteFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

struct ReadArchiveDeleter {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
struct WriteArchiveDeleter {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveDeleter>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveDeleter>;

struct DirDeleter {
  void operator()(DIR* dir) const { closedir(dir); }
};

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

bool has_parent_segment(std::string_view path) {
  for (const auto segment : segments(path)) {
    if (segment == "..") return true;
  }
  return false;
}

Result<void> check_relative_name(std::string_view name) {
  if (name.starts_with('/')) return make_error("{}: absolute paths are not extracted", name);
  if (has_parent_segment(name)) return make_error("{}: paths with \"..\" are not extracted", name);
  return success();
}

// A symbolic link may only point inside the destination. ".." is allowed only as leading segments,
// at most as many as the link's own folder is deep: after a normal segment a ".." would climb from
// wherever that segment (possibly another link) leads, which a look at the text alone can't bound.
Result<void> check_link_target(std::string_view name, std::string_view target) {
  const auto refuse = [&] { return make_error("{}: link target \"{}\" points outside the destination", name, target); };
  if (target.starts_with('/')) return refuse();
  const auto name_segments = segments(name);
  const std::size_t depth = name_segments.empty() ? 0 : name_segments.size() - 1;
  std::size_t climbed = 0;
  bool descended = false;
  for (const auto segment : segments(target)) {
    if (segment != "..") {
      descended = true;
      continue;
    }
    if (descended || ++climbed > depth) return refuse();
  }
  return success();
}

// The checks libarchive's secure flags do not make, and those whose refusal should name the cause.
Result<void> check_entry(archive_entry* entry, std::string_view name) {
  if (auto checked = check_relative_name(name); !checked) return checked;
  if (const char* hardlink = archive_entry_hardlink(entry)) {
    if (auto checked = check_relative_name(hardlink); !checked) {
      return make_error("{}: hard link target \"{}\" points outside the destination", name, hardlink);
    }
    return success();
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return success();
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr) return make_error("{}: link without a target", name);
      return check_link_target(name, target);
    }
    default:
      return make_error("{}: devices, pipes and sockets are not extracted", name);
  }
}

Result<void> copy_data(archive* reader, archive* writer, std::string_view name) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return success();
    if (status < ARCHIVE_WARN) return make_error("{}: {}", name, archive_message(reader));
    if (size > 0 && archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      return make_error("{}: {}", name, archive_message(writer));
    }
  }
}

void print_line(std::string_view text) {
  fmt::print("[Extract] {}\n", text);
  std::fflush(stdout);
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (const auto byte = static_cast<unsigned char>(c); byte < kFirstPrintable || byte == kDeleteCharacter) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(byte));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

Result<std::vector<std::string>> list_dir_names(const std::filesystem::path& dir, std::size_t max_count) {
  std::unique_ptr<DIR, DirDeleter> stream(opendir(dir.c_str()));
  if (!stream) return make_error(os_error_text(errno));
  std::vector<std::string> names;
  while (names.size() < max_count) {
    const dirent* entry = readdir(stream.get());
    if (entry == nullptr) break;  // the end, or an entry that can't be read: the listing stops
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.push_back(utf8::to_lossy(name));
  }
  return names;
}

Result<void> extract_archive(const std::filesystem::path& archive_path, const std::filesystem::path& dest) {
  const ScopedUtf8Locale utf8_names;

  std::error_code error;
  // Resolved once, so that the secure-symlink walk over every entry's full path meets no link in the
  // destination's own path (a home folder reached through a link would otherwise refuse everything).
  const std::filesystem::path root = std::filesystem::canonical(dest, error);
  if (error) return make_error("{}: {}", dest.string(), os_error_text(error));
  const std::string root_text = root.string() == "/" ? std::string() : root.string();

  UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return make_error("{}: {}", archive_path.string(), os_error_text(errno));

  ReadArchive reader(archive_read_new());
  WriteArchive writer(archive_write_disk_new());
  if (!reader || !writer) return make_error("out of memory");
  archive_read_support_format_7zip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_xz(reader.get());
  if (archive_read_open_fd(reader.get(), fd.get(), kReadBlockBytes) != ARCHIVE_OK) {
    return make_error(archive_message(reader.get()));
  }
  archive_write_disk_set_options(writer.get(), kWriteFlags);

  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN) return make_error(archive_message(reader.get()));
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) return make_error("an entry name can't be read: {}", archive_message(reader.get()));
    const std::string name(raw_name);
    if (auto checked = check_entry(entry, name); !checked) return checked;

    const std::string placed = root_text + "/" + name;
    archive_entry_copy_pathname(entry, placed.c_str());
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      const std::string target = root_text + "/" + hardlink;
      archive_entry_copy_hardlink(entry, target.c_str());
    }
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      return make_error("{}: {}", name, archive_message(writer.get()));
    }
    if (auto copied = copy_data(reader.get(), writer.get(), name); !copied) return copied;
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return make_error("{}: {}", name, archive_message(writer.get()));
    }
  }
  // Folder times and modes are set last, once nothing more is written into the folders.
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) return make_error(archive_message(writer.get()));
  return success();
}

Result<void> extract_7z(const std::string& archive_path, const std::string& dest_dir) {
  print_line(fmt::format("Archive: {}", archive_path));
  print_line(fmt::format("Destination: {}", dest_dir));

  const std::filesystem::path dest(dest_dir);
  std::error_code error;
  std::filesystem::create_directories(dest, error);
  if (error) return make_error("Failed to create destination directory: {}", os_error_text(error));

  if (auto extracted = extract_archive(archive_path, dest); !extracted) {
    return make_error("Failed to extract archive: {}", extracted.error());
  }

  const std::filesystem::path program = dest / profile::kFxServerProgram;
  if (std::filesystem::exists(program, error)) {
    print_line(fmt::format("{} found at: {}", profile::kFxServerProgram, debug_quoted(program.string())));
    std::filesystem::remove(archive_path, error);  // a leftover archive is harmless
    return success();
  }
  if (auto names = list_dir_names(dest, kListedNames)) {
    std::string listing = "[";
    for (std::size_t index = 0; index < names->size(); ++index) {
      if (index > 0) listing += ", ";
      listing += debug_quoted((*names)[index]);
    }
    listing += "]";
    print_line(fmt::format("Contents of {}: {}", dest_dir, listing));
  }
  return make_error("{} not found after extraction. Check if the archive extracted correctly to: {}",
                    profile::kFxServerProgram, dest_dir);
}

}  // namespace qbh::fxserver
