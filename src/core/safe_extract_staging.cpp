#include "core/safe_extract_staging.hpp"

#include "core/os_error.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace qbh::safe_extract {

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kTreeFolder = "tree";
constexpr const char* kReplacedFolder = "replaced";
constexpr const char* kStagingSuffix = ".unpack-XXXXXX";
constexpr mode_t kOwnerAll = 0700;

enum class Kind { missing, folder, other };

struct Probe {
  Kind kind = Kind::missing;
  int error = 0;  // set when the entry can't be examined
};

Probe probe(const stdfs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return Probe{Kind::missing, errno};
  }
  return Probe{S_ISDIR(info.st_mode) ? Kind::folder : Kind::other, 0};
}

bool folder_is_empty(const stdfs::path& path) {
  std::error_code error;
  return stdfs::is_empty(path, error) && !error;
}

// A folder of ours whose entries are about to be moved out: the archive may have made it read-only.
void make_owner_writable(const stdfs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & kOwnerAll) != kOwnerAll) {
    ::chmod(folder.c_str(), (info.st_mode & 07777) | kOwnerAll);
  }
}

std::optional<stdfs::path> make_temp_folder(const stdfs::path& pattern, int& error) {
  std::string text = pattern.string();
  if (::mkdtemp(text.data()) == nullptr) {
    error = errno;
    return std::nullopt;
  }
  return stdfs::path(text);
}

bool same_file_system(const stdfs::path& a, const stdfs::path& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

std::string joined(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : relative + "/" + name;
}

class Mover {
 public:
  Mover(const stdfs::path& replaced, const RenameFn& rename) : replaced_(replaced), rename_(rename) {}

  // Finds what no rename could settle, before anything moves.
  std::optional<PlacementFailure> check(const stdfs::path& staged, const stdfs::path& dest, const std::string& relative) {
    return walk(staged, dest, relative, [this](const stdfs::path& from, const stdfs::path& to, const std::string& rel,
                                               Kind dest_kind) -> std::optional<PlacementFailure> {
      const bool staged_folder = probe(from).kind == Kind::folder;
      if (dest_kind == Kind::folder && staged_folder) return check(from, to, rel);
      if (dest_kind == Kind::folder && !folder_is_empty(to)) {
        return PlacementFailure{rel, "the destination holds a folder with content where the archive has a file"};
      }
      return std::nullopt;
    });
  }

  std::optional<PlacementFailure> merge(const stdfs::path& staged, const stdfs::path& dest, const std::string& relative) {
    make_owner_writable(staged);
    return walk(staged, dest, relative, [this](const stdfs::path& from, const stdfs::path& to, const std::string& rel,
                                               Kind dest_kind) -> std::optional<PlacementFailure> {
      if (dest_kind == Kind::folder && probe(from).kind == Kind::folder) return merge(from, to, rel);
      return place(from, to, rel, dest_kind != Kind::missing);
    });
  }

  // Puts every moved entry back where it came from, and every replaced one where it stood.
  void undo() {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
      if (step->placed) rename_(step->to, step->from);
      if (step->backup) rename_(*step->backup, step->to);
    }
    steps_.clear();
  }

 private:
  struct Step {
    stdfs::path from;
    stdfs::path to;
    std::optional<stdfs::path> backup;  // where the replaced entry waits
    bool placed = false;
  };

  template <typename Visit>
  std::optional<PlacementFailure> walk(const stdfs::path& staged, const stdfs::path& dest, const std::string& relative,
                                       Visit visit) {
    std::error_code error;
    std::vector<stdfs::path> names;
    for (stdfs::directory_iterator it(staged, error), end; !error && it != end; it.increment(error)) {
      names.push_back(it->path().filename());
    }
    if (error) return PlacementFailure{relative, os_error_text(error)};
    for (const auto& name : names) {
      const stdfs::path to = dest / name;
      const std::string rel = joined(relative, name.string());
      const Probe found = probe(to);
      if (found.error != 0) return PlacementFailure{rel, os_error_text(found.error)};
      if (auto failed = visit(staged / name, to, rel, found.kind)) return failed;
    }
    return std::nullopt;
  }

  std::optional<PlacementFailure> place(const stdfs::path& from, const stdfs::path& to, const std::string& rel,
                                        bool replaces) {
    Step step{from, to, std::nullopt, false};
    if (replaces) {
      const stdfs::path backup = replaced_ / std::to_string(steps_.size());
      if (const int error = rename_(to, backup); error != 0) return PlacementFailure{rel, os_error_text(error)};
      step.backup = backup;
    }
    const int error = rename_(from, to);
    step.placed = error == 0;
    steps_.push_back(std::move(step));
    if (error != 0) return PlacementFailure{rel, os_error_text(error)};
    return std::nullopt;
  }

  stdfs::path replaced_;
  const RenameFn& rename_;
  std::vector<Step> steps_;
};

}  // namespace

std::optional<StagingFolder> StagingFolder::create_for(const stdfs::path& dest, std::string& error) {
  int failure = 0;
  std::optional<stdfs::path> root;
  const std::string name = dest.filename().string();
  if (!name.empty() && dest.has_parent_path()) {
    root = make_temp_folder(dest.parent_path() / ("." + name + kStagingSuffix), failure);
    if (root && !same_file_system(*root, dest)) {
      ::rmdir(root->c_str());
      root.reset();
    }
  }
  if (!root) root = make_temp_folder(dest / kStagingSuffix, failure);
  if (!root) {
    error = os_error_text(failure);
    return std::nullopt;
  }
  StagingFolder staging;
  staging.root_ = *root;
  for (const char* part : {kTreeFolder, kReplacedFolder}) {
    if (::mkdir((*root / part).c_str(), kOwnerAll) != 0) {
      error = os_error_text(errno);
      return std::nullopt;  // the folder made so far goes with `staging`
    }
  }
  return staging;
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept : root_(std::exchange(other.root_, {})) {}

StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept {
  if (this != &other) {
    if (!root_.empty()) remove_tree(root_);
    root_ = std::exchange(other.root_, {});
  }
  return *this;
}

StagingFolder::~StagingFolder() {
  if (!root_.empty()) remove_tree(root_);
}

stdfs::path StagingFolder::tree() const { return root_ / kTreeFolder; }

stdfs::path StagingFolder::replaced() const { return root_ / kReplacedFolder; }

void remove_tree(const stdfs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  make_owner_writable(path);
  std::error_code error;
  std::vector<stdfs::path> entries;
  for (stdfs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) remove_tree(entry);
  ::rmdir(path.c_str());
}

int system_rename(const stdfs::path& from, const stdfs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::optional<PlacementFailure> move_into_place(const stdfs::path& staged, const stdfs::path& dest,
                                                const stdfs::path& replaced, const RenameFn& rename) {
  Mover mover(replaced, rename);
  if (auto conflict = mover.check(staged, dest, {})) return conflict;
  if (auto failed = mover.merge(staged, dest, {})) {
    mover.undo();
    return failed;
  }
  return std::nullopt;
}

}  // namespace qbh::safe_extract
