#pragma once
// The staging half of extraction: an archive is unpacked into a private folder beside the
// destination, and only once every entry was written are the entries moved into the destination,
// by renames. A failure before that leaves the destination as it was; a failure while moving puts
// back what was moved already.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace qbh::safe_extract {

// A private folder (mode 0700) for one extraction: `tree()` receives the entries, `replaced()` the
// destination's entries that the move replaces, until the move is over. Everything in it is removed
// when it goes, whatever the modes the archive gave its folders; links in it are removed, never
// followed.
class StagingFolder {
 public:
  // Beside `dest` (an existing folder, canonical), as ".<name>.unpack-XXXXXX"; inside `dest` when the
  // folder beside it can't be made or lies on another file system, where a rename could not reach.
  // The error is the system's description.
  static std::optional<StagingFolder> create_for(const std::filesystem::path& dest, std::string& error);

  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&& other) noexcept;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path tree() const;
  std::filesystem::path replaced() const;

 private:
  StagingFolder() = default;
  std::filesystem::path root_;
};

// Removes a file, link or folder tree without following links, making folders writable first.
void remove_tree(const std::filesystem::path& path);

// One rename: 0, or the errno of the failure.
using RenameFn = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
int system_rename(const std::filesystem::path& from, const std::filesystem::path& to);

struct PlacementFailure {
  std::string subject;  // the entry's path below the destination
  std::string message;
};

// Permission bits by a folder's path below the destination ("a/b"; "" is the destination itself).
using FolderModes = std::map<std::string, unsigned>;

// Gives each folder that stands at one of the paths its mode, the deepest first, so that a folder
// left without search permission does not keep its own sub-folders from theirs. Links and anything
// but a folder are passed over; so is a folder that is not ours to change.
void set_folder_modes(const std::filesystem::path& dest, const FolderModes& modes);

// Moves every entry of `staged` into `dest`: an entry the destination lacks is renamed in whole; a
// folder the destination also holds (a real folder, not a link to one) is merged entry by entry;
// anything else in the destination (a file, a link, an empty folder) is replaced, never written
// through. A file where the destination holds a folder with content is refused before anything
// moves. Replaced entries go to `replaced` (left for the caller to remove); when a rename fails,
// every step made so far is undone, so the destination ends as it began.
// A folder of the destination that the move enters or takes away is made writable for its owner
// while the move runs (as an earlier extraction may have left it read-only); once every entry is in
// place each folder named in `modes` gets that mode, and every other folder the move changed gets
// its own back.
std::optional<PlacementFailure> move_into_place(const std::filesystem::path& staged, const std::filesystem::path& dest,
                                                const std::filesystem::path& replaced, const FolderModes& modes,
                                                const RenameFn& rename = system_rename);

}  // namespace qbh::safe_extract
