/*
 * Helpers for fuzz targets: cutting one input into several parts, checking properties, and keeping
 * files in a scratch folder. A failed check aborts the process, which is how a fuzzer or a replay
 * notices it. The file helpers and Scratch report their own failures through the same check.
 */
#include "support/fuzz_support.hpp"

#include "core/fs.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>

namespace qbh::fuzz {

namespace stdfs = std::filesystem;

// The last part keeps the rest, separators included: "a|b|c" with count 2 gives "a" and "b|c". Too
// few separators give fewer parts, but there is at least one, even for empty text. The parts are
// views into the caller's text.
std::vector<std::string_view> split_parts(std::string_view text, std::size_t count, std::string_view separator) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

std::vector<std::string_view> split_all(std::string_view text, std::string_view separator) {
  return split_parts(text, std::numeric_limits<std::size_t>::max(), separator);
}

void require(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

namespace {

// Folders are opened up before their entries are removed: an archive may have made one 0000.
void open_up(const stdfs::path& folder) {
  std::error_code error;
  // Must come before the listing, which needs read and search permission on the folder.
  stdfs::permissions(folder, stdfs::perms::owner_all, stdfs::perm_options::add, error);
  for (stdfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Links are not followed, so permissions outside the scratch folder stay as they are.
    if (it->is_directory(error) && !it->is_symlink(error)) open_up(it->path());
  }
}

}  // namespace

Scratch::Scratch(std::string_view target_name) {
  // mkdtemp replaces the X's in place, so the pattern ends up as the real path.
  std::string pattern = (stdfs::temp_directory_path() / ("qbh-fuzz-" + std::string(target_name) + "-XXXXXX")).string();
  require(::mkdtemp(pattern.data()) != nullptr, "the scratch folder can be made");
  path_ = pattern;
}

Scratch::~Scratch() {
  clear();
  std::error_code ignored;
  stdfs::remove(path_, ignored);
}

// Empties the folder but keeps it, so one Scratch can serve many inputs.
void Scratch::clear() const {
  open_up(path_);
  std::vector<stdfs::path> entries;
  std::error_code error;
  for (stdfs::directory_iterator it(path_, error), end; !error && it != end; it.increment(error)) {
    // Collected first, so that nothing is removed while the folder is being listed.
    entries.push_back(it->path());
  }
  require(!error, "the scratch folder can be listed");
  for (const auto& entry : entries) {
    std::error_code removed;
    stdfs::remove_all(entry, removed);
    require(!removed, "the scratch folder can be emptied");
  }
}

void write_file(const stdfs::path& file, std::string_view content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so the check below also sees a write that fails only then.
  out.close();
  require(out.good(), "a scratch file can be written");
}

// An absent file gives nullopt, while one that exists but cannot be read ends the process.
std::optional<std::string> file_text(const stdfs::path& file) {
  std::error_code error;
  if (!stdfs::exists(file, error)) return std::nullopt;
  auto read = fs::read_all(file);
  require(read.ok(), "a scratch file can be read");
  return std::move(*read);
}

}  // namespace qbh::fuzz
