/*
 * Builds tar.gz archives in memory through libarchive. Both public builders feed TarEntry items to
 * one TarGzWriter, which streams compressed bytes into a string and hands it over in finish(). The
 * release archive walks a table of system paths and copies each file or tree under the
 * installation folder, while the crafted one takes its entries straight from the caller. Failures
 * surface as std::runtime_error, so a half-written archive is not returned.
 */
#include "support/mariadb_archive.hpp"

#include "core/digest.hpp"
#include "core/encoding.hpp"
#include "platform/profile.hpp"
#include "support/temp_dir.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace qbh::testing {

namespace {

namespace stdfs = std::filesystem;

// Debian's programs and the files its initialiser looks for below --basedir, by place in the layout.
struct Source {
  const char* inside;
  const char* system_path;
};
// The server program is listed under both bin and sbin, so it is stored twice, each time as a full
// copy.
constexpr Source kSources[] = {
    {"bin/mariadbd", "/usr/sbin/mariadbd"},          {"bin/mariadb", "/usr/bin/mariadb"},
    {"bin/mariadb-admin", "/usr/bin/mariadb-admin"}, {"bin/my_print_defaults", "/usr/bin/my_print_defaults"},
    {"bin/resolveip", "/usr/bin/resolveip"},         {"scripts/mariadb-install-db", "/usr/bin/mariadb-install-db"},
    {"sbin/mariadbd", "/usr/sbin/mariadbd"},         {"share/mysql", "/usr/share/mysql"},
};

struct WriterDeleter {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryDeleter {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// The libarchive write callback: `client` is the writer's bytes_, and returning the full length
// reports that everything was taken.
la_ssize_t append_to_string(archive*, void* client, const void* buffer, size_t length) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// A tar.gz written into memory, entry by entry.
class TarGzWriter {
 public:
  TarGzWriter() : writer_(archive_write_new()) {
    // Restricted pax writes plain ustar headers and adds extended ones only for entries that ustar
    // cannot express, such as very long names.
    check(archive_write_set_format_pax_restricted(writer_.get()), "format");
    check(archive_write_add_filter_gzip(writer_.get()), "gzip");
    // Speed over size: the copies are tens of megabytes and built for every test process.
    check(archive_write_set_filter_option(writer_.get(), "gzip", "compression-level", "1"), "level");
    // A last block of one byte means no padding, so the string ends where the gzip stream ends.
    check(archive_write_set_bytes_in_last_block(writer_.get(), 1), "block");
    check(archive_write_open(writer_.get(), &bytes_, nullptr, append_to_string, nullptr), "open");
  }

  // Writes one entry, header first and then the content. Only a regular file has content; for both
  // link kinds `data` goes into the header as the target.
  void add(const TarEntry& item) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    archive_entry_set_perm(entry.get(), item.mode);
    switch (item.kind) {
      case TarKind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The size has to be in the header before any data is written, since tar stores it ahead
        // of the content and libarchive takes no more bytes than it announces.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.data.size()));
        break;
      case TarKind::folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarKind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.data.c_str());
        break;
      case TarKind::hardlink:
        // Tar marks a hard link by its target, not by a file type, so the entry is a regular file
        // with no size and no content.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), item.data.c_str());
        break;
      case TarKind::fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    // Warnings are let through here, unlike in check(), because libarchive still writes the entry
    // after one; only worse results stop the build.
    if (archive_write_header(writer_.get(), entry.get()) < ARCHIVE_WARN) fail("header of " + item.name);
    if (item.kind == TarKind::file && !item.data.empty() &&
        archive_write_data(writer_.get(), item.data.data(), item.data.size()) !=
            static_cast<la_ssize_t>(item.data.size())) {
      fail("data of " + item.name);
    }
  }

  // Closing writes the end-of-archive blocks and the gzip trailer, so bytes_ is complete only
  // after it. The string is moved out, which makes this the last call on a writer.
  std::string finish() {
    check(archive_write_close(writer_.get()), "close");
    return std::move(bytes_);
  }

 private:
  void check(int status, const std::string& what) {
    if (status != ARCHIVE_OK) fail(what);
  }
  [[noreturn]] void fail(const std::string& what) {
    const char* text = archive_error_string(writer_.get());
    throw std::runtime_error("tar.gz " + what + ": " + (text != nullptr ? text : "unknown error"));
  }

  // Declared before writer_ so that it is destroyed after it: freeing an archive that was not
  // closed, as after an exception, can still flush through the callback into this string.
  std::string bytes_;
  std::unique_ptr<archive, WriterDeleter> writer_;
};

// Follows links, so a linked program gets the mode of its target. The mask drops the file type and
// the special bits: 0100755 becomes 0755.
unsigned permission_bits(const stdfs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
  return static_cast<unsigned>(info.st_mode) & 0777U;
}

// Copies of the file, or of the folder's whole tree (links followed), under `inside`.
void add_copy(TarGzWriter& writer, const std::string& inside, const stdfs::path& source) {
  if (!stdfs::is_directory(source)) {
    writer.add({inside, TarKind::file, read_text(source), permission_bits(source)});
    return;
  }
  // The folder's own entry comes before its contents, as the iterator does not yield the starting
  // folder itself.
  writer.add({inside + "/", TarKind::folder, "", permission_bits(source)});
  for (auto it = stdfs::recursive_directory_iterator(source, stdfs::directory_options::follow_directory_symlink);
       it != stdfs::recursive_directory_iterator(); ++it) {
    const std::string name = inside + "/" + stdfs::relative(it->path(), source).string();
    if (stdfs::is_directory(it->path())) {
      writer.add({name + "/", TarKind::folder, "", permission_bits(it->path())});
    } else {
      writer.add({name, TarKind::file, read_text(it->path()), permission_bits(it->path())});
    }
  }
}

std::string build_release_archive() {
  const std::string top = platform::profile::kMariaDbInstallFolder;
  TarGzWriter writer;
  writer.add({top + "/", TarKind::folder, "", 0755});
  // Parent folders already written. The five bin/ programs share one "bin/" entry, made when the
  // first of them is reached.
  std::vector<std::string> folders;
  for (const auto& source : kSources) {
    const std::string folder = stdfs::path(source.inside).parent_path().string();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
      writer.add({top + "/" + folder + "/", TarKind::folder, "", 0755});
    }
    add_copy(writer, top + "/" + source.inside, source.system_path);
  }
  return writer.finish();
}

}  // namespace

const std::string& mariadb_release_archive() {
  // The static is initialised once, even with several threads calling, and the reference stays
  // valid until the process ends. If the build throws, the next call tries again.
  static const std::string archive = build_release_archive();
  return archive;
}

std::string craft_tar_gz(const std::vector<TarEntry>& entries) {
  TarGzWriter writer;
  for (const auto& entry : entries) writer.add(entry);
  return writer.finish();
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest =
      digest::sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return encoding::hex_encode(digest);
}

}  // namespace qbh::testing
