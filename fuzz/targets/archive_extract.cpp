// Archive extraction as a downloaded server build is unpacked (the extractor's rules, as
// fxserver::extract_archive applies them): the input is the archive (tar with
// xz or gzip, 7z, or anything else libarchive may recognise), unpacked into an empty folder beside
// one that must stay as it was. After each run nothing exists outside the destination but what the
// target made, the file beside it is untouched, and a failed extraction left the destination empty.
#include "core/fs.hpp"
#include "core/safe_extract.hpp"
#include "support/fuzz_support.hpp"

#include <sys/stat.h>

#include <string>
#include <system_error>

namespace qbh::fuzz {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kSentinelText = "left alone\n";

bool lies_within(const stdfs::path& path, const stdfs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// Relative, with at most one "..", and that one first: wherever the extraction placed it, such a
// name or link reaches at most the folder beside the destination's, never the machine around it.
bool stays_near(std::string_view text) {
  if (text.empty() || text.front() == '/') return false;
  const auto segments = split_all(text, "/");
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i] == ".." && i != 0) return false;
  }
  return true;
}

// The application extracts every entry and leaves the refusals to the extractor's rules. Here the
// entries whose name or link could reach beyond the scratch folder are passed over, so that a fault
// in those rules lands in the scratch folder, where the checks see it, and never elsewhere on this
// machine; every entry that stays near is handed to the rules as the application hands it.
Result<safe_extract::Decision> screen(const safe_extract::Entry& entry) {
  const bool is_link = entry.type == safe_extract::EntryType::symlink || entry.type == safe_extract::EntryType::hardlink;
  if (!stays_near(entry.name) || (is_link && !stays_near(entry.link_target))) return safe_extract::Decision::skip;
  return safe_extract::Decision::extract;
}

void check_nothing_escaped(const stdfs::path& root, const stdfs::path& dest, const stdfs::path& archive,
                           const stdfs::path& sentinel) {
  std::error_code error;
  for (stdfs::recursive_directory_iterator it(root, stdfs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    const stdfs::path& path = it->path();
    if (path == dest || lies_within(path, dest)) continue;
    // Links inside the destination may lead anywhere; what matters is that nothing was written
    // through one, which would show here, outside it.
    require(path == archive || path == sentinel || path == sentinel.parent_path(),
            "nothing is written outside the destination, and no staging folder is left");
  }
  require(!error, "the scratch folder can be walked");
  struct stat info {};
  require(::lstat(sentinel.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1,
          "the file beside the destination is neither replaced nor linked");
  const auto text = fs::read_all(sentinel);
  require(text.ok() && *text == kSentinelText, "the file beside the destination keeps its text");
}

}  // namespace

void target_archive_extract(Input input) {
  static const Scratch scratch("archive_extract");
  scratch.clear();
  const stdfs::path root = stdfs::canonical(scratch.path());
  const stdfs::path dest = root / "dest";
  const stdfs::path archive = root / "archive";
  const stdfs::path sentinel = root / "outside" / "sentinel";
  stdfs::create_directories(dest);
  stdfs::create_directories(sentinel.parent_path());
  write_file(sentinel, kSentinelText);
  write_file(archive, as_text(input));

  const auto failure = safe_extract::extract(archive, dest, screen);
  check_nothing_escaped(root, dest, archive, sentinel);
  if (failure) require(stdfs::is_empty(dest), "a failed extraction leaves the destination as it was");
}

}  // namespace qbh::fuzz
