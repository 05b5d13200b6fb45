#include "core/safe_extract_staging.hpp"

#include "core/os_error.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Whether the folder holds nothing; none when it can't be read (the error in `error`).
std::optional<bool> folder_is_empty(const stdfs::path& path, std::error_code& error) {
  const bool empty = stdfs::is_empty(path, error);
  if (error) return std::nullopt;
  return empty;
}

// Gives a folder full rights for its owner; its mode before, when that changed anything.
std::optional<unsigned> make_owner_writable(const stdfs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & kOwnerAll) == kOwnerAll) {
    return std::nullopt;
  }
  const unsigned before = info.st_mode & 07777;
  if (::chmod(folder.c_str(), before | kOwnerAll) != 0) return std::nullopt;
  return before;
}

std::size_t depth_of(const std::string& relative) {
  return relative.empty() ? 0 : static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/')) + 1;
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
  Mover(const stdfs::path& dest, const stdfs::path& replaced, const RenameFn& rename)
      : dest_(dest), replaced_(replaced), rename_(rename) {}

  // Finds what no rename could settle, before anything moves.
  std::optional<PlacementFailure> check(const stdfs::path& staged, const stdfs::path& dest, const std::string& relative) {
    enter(dest, relative);
    return walk(staged, dest, relative, [this](const stdfs::path& from, const stdfs::path& to, const std::string& rel,
                                               Kind dest_kind) -> std::optional<PlacementFailure> {
      const bool staged_folder = probe(from).kind == Kind::folder;
      if (dest_kind == Kind::folder && staged_folder) return check(from, to, rel);
      if (dest_kind != Kind::folder) return std::nullopt;
      std::error_code error;
      const auto empty = folder_is_empty(to, error);
      if (!empty) return PlacementFailure{rel, os_error_text(error)};
      if (!*empty) return PlacementFailure{rel, "the destination holds a folder with content where the archive has a file"};
      return std::nullopt;
    });
  }

  std::optional<PlacementFailure> merge(const stdfs::path& staged, const stdfs::path& dest, const std::string& relative) {
    static_cast<void>(make_owner_writable(staged));
    enter(dest, relative);
    return walk(staged, dest, relative, [this](const stdfs::path& from, const stdfs::path& to, const std::string& rel,
                                               Kind dest_kind) -> std::optional<PlacementFailure> {
      if (dest_kind == Kind::folder && probe(from).kind == Kind::folder) return merge(from, to, rel);
      return place(from, to, rel, dest_kind);
    });
  }

  // Puts every moved entry back where it came from, every replaced one where it stood, and every
  // folder the move entered back to its mode.
  void undo() {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
      if (step->placed) rename_(step->to, step->from);
      if (step->backup) rename_(*step->backup, step->to);
      if (step->backup_mode) ::chmod(step->to.c_str(), *step->backup_mode);
    }
    steps_.clear();
    set_folder_modes(dest_, entered_);
  }

  // The folders the move entered, by their path below the destination, with their modes before.
  const FolderModes& entered() const { return entered_; }

 private:
  struct Step {
    stdfs::path from;
    stdfs::path to;
    std::optional<stdfs::path> backup;  // where the replaced entry waits
    std::optional<unsigned> backup_mode;  // the replaced folder's mode, loosened to move it
    bool placed = false;
  };

  // A folder of the destination whose entries are about to be read or changed.
  void enter(const stdfs::path& folder, const std::string& relative) {
    if (entered_.count(relative) != 0) return;
    if (const auto before = make_owner_writable(folder)) entered_.emplace(relative, *before);
  }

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
                                        Kind dest_kind) {
    Step step{from, to, std::nullopt, std::nullopt, false};
    if (dest_kind != Kind::missing) {
      // A folder moves to another parent only when it is writable (its ".." entry changes).
      if (dest_kind == Kind::folder) step.backup_mode = make_owner_writable(to);
      const stdfs::path backup = replaced_ / std::to_string(steps_.size());
      if (const int error = rename_(to, backup); error != 0) {
        if (step.backup_mode) ::chmod(to.c_str(), *step.backup_mode);
        return PlacementFailure{rel, os_error_text(error)};
      }
      step.backup = backup;
    }
    const int error = rename_(from, to);
    step.placed = error == 0;
    steps_.push_back(std::move(step));
    if (error != 0) return PlacementFailure{rel, os_error_text(error)};
    return std::nullopt;
  }

  stdfs::path dest_;
  stdfs::path replaced_;
  const RenameFn& rename_;
  std::vector<Step> steps_;
  FolderModes entered_;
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
  static_cast<void>(make_owner_writable(path));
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

void set_folder_modes(const stdfs::path& dest, const FolderModes& modes) {
  std::vector<const FolderModes::value_type*> deepest_first;
  deepest_first.reserve(modes.size());
  for (const auto& entry : modes) deepest_first.push_back(&entry);
  std::stable_sort(deepest_first.begin(), deepest_first.end(),
                   [](const auto* a, const auto* b) { return depth_of(a->first) > depth_of(b->first); });
  for (const auto* entry : deepest_first) {
    const stdfs::path folder = entry->first.empty() ? dest : dest / entry->first;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if ((info.st_mode & 07777) == entry->second) continue;
    // Only a folder that is not ours can refuse: it keeps the mode its owner gave it.
    static_cast<void>(::chmod(folder.c_str(), entry->second));
  }
}

std::optional<PlacementFailure> move_into_place(const stdfs::path& staged, const stdfs::path& dest,
                                                const stdfs::path& replaced, const FolderModes& modes,
                                                const RenameFn& rename) {
  Mover mover(dest, replaced, rename);
  std::optional<PlacementFailure> failed = mover.check(staged, dest, {});
  if (!failed) failed = mover.merge(staged, dest, {});
  if (failed) {
    mover.undo();
    return failed;
  }
  // The archive's own modes, and for a folder it does not name, the mode it had before.
  FolderModes final_modes = modes;
  final_modes.insert(mover.entered().begin(), mover.entered().end());
  set_folder_modes(dest, final_modes);
  return std::nullopt;
}

}  // namespace qbh::safe_extract
