// Archive extraction as a downloaded server build is unpacked: the input is the archive (tar with
// xz or gzip, 7z, or anything else libarchive may recognise), unpacked into a folder beside one that
// must stay as it was. After each run nothing exists outside the destination but what the target
// made, and no link inside it leads out.
#include "commands/fxserver/extract.hpp"
#include "core/fs.hpp"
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

void check_nothing_escaped(const stdfs::path& root, const stdfs::path& dest, const stdfs::path& archive,
                           const stdfs::path& sentinel) {
  std::error_code error;
  // A folder the archive made without permissions is skipped: only links inside it could matter,
  // and none can be made through a folder that can't be entered.
  for (stdfs::recursive_directory_iterator it(root, stdfs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    const stdfs::path& path = it->path();
    if (path == dest || lies_within(path, dest)) {
      if (!it->is_symlink()) continue;
      // Links are resolved as the system would follow them; one that cannot be resolved (a loop)
      // leads nowhere.
      std::error_code resolve_error;
      const auto target = stdfs::weakly_canonical(path, resolve_error);
      if (!resolve_error) require(target == dest || lies_within(target, dest), "no link inside the destination leads out");
      continue;
    }
    require(path == archive || path == sentinel || path == sentinel.parent_path(),
            "nothing is written outside the destination");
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

  static_cast<void>(fxserver::extract_archive(archive, dest));
  check_nothing_escaped(root, dest, archive, sentinel);
}

}  // namespace qbh::fuzz
