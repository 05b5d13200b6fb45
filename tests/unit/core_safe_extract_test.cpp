/*
 * Checks how an unpacked tree is moved from a staging folder into a destination that may already
 * hold files, and that a failed or refused move leaves the destination as it was. The move tests
 * build both trees, call move_into_place with a further folder for what gets replaced, and compare
 * the trees before and after. An empty result means success; a filled one names the subject and
 * the message. A rename function passed in can fail at a chosen step, which drives the undo. The
 * last test covers the staging folder itself, from its creation to its removal.
 */
#include "core/safe_extract_staging.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Maps each relative path to "dir", "file:" with the content or "link:" with the target, so
// comparing two maps shows lost, added, changed or retyped entries. Modes are not part of it and
// need checks of their own.
std::map<std::string, std::string> snapshot(const stdfs::path& root) { return testing::tree_snapshot(root); }

// A staged tree and a destination that already holds some of it, in every way the move meets.
class StagedMove : public ::testing::Test {
 protected:
  StagedMove() {
    stdfs::create_directories(replaced());
    write_text(staged() / "new.txt", "new");
    write_text(staged() / "run.sh", "new launcher");
    write_text(staged() / "alpine" / "lib" / "libc.so", "new libc");
    write_text(staged() / "alpine" / "lib" / "added.so", "added");
    // The destination has a link to another folder under this name. Following it would put the
    // file in that folder, so the link itself has to give way to a real folder.
    write_text(staged() / "was-a-link" / "inside", "folder now");
    // A file may take the place of a folder only if that folder is empty, as it is here; txData is
    // the counterpart that has content.
    write_text(staged() / "was-empty", "file now");
    stdfs::create_symlink("/bin/busybox", staged() / "sh");

    write_text(dest() / "run.sh", "old launcher");
    write_text(dest() / "alpine" / "lib" / "libc.so", "old libc");
    // Exists only in the destination, so it survives only if alpine/lib is merged rather than
    // replaced as a whole.
    write_text(dest() / "alpine" / "lib" / "kept.so", "kept");
    write_text(dest() / "txData" / "config.json", "{}");
    stdfs::create_directories(dir / "elsewhere");
    stdfs::create_directory_symlink(dir / "elsewhere", dest() / "was-a-link");
    stdfs::create_directories(dest() / "was-empty");
    write_text(dest() / "sh", "a file the link replaces");
  }

  stdfs::path staged() const { return dir / "staging" / "tree"; }
  // Lies beside the staged tree and under the same temporary folder as the destination, since a
  // rename cannot cross file systems.
  stdfs::path replaced() const { return dir / "staging" / "replaced"; }
  stdfs::path dest() const { return dir / "server"; }

  testing::TempDir dir;
};

TEST_F(StagedMove, EverythingLandsMergedAndReplacedNeverWrittenThrough) {
  ASSERT_FALSE(safe_extract::move_into_place(staged(), dest(), replaced(), {}));
  EXPECT_EQ(snapshot(dest()), (std::map<std::string, std::string>{
                                  {"alpine", "dir"},
                                  {"alpine/lib", "dir"},
                                  {"alpine/lib/added.so", "file:added"},
                                  {"alpine/lib/kept.so", "file:kept"},
                                  {"alpine/lib/libc.so", "file:new libc"},
                                  {"new.txt", "file:new"},
                                  {"run.sh", "file:new launcher"},
                                  {"sh", "link:/bin/busybox"},
                                  {"txData", "dir"},
                                  {"txData/config.json", "file:{}"},
                                  {"was-a-link", "dir"},
                                  {"was-a-link/inside", "file:folder now"},
                                  {"was-empty", "file:file now"},
                              }));
  EXPECT_TRUE(stdfs::is_empty(dir / "elsewhere")) << "the replaced link's folder was not written to";
}

TEST_F(StagedMove, ARenameThatFailsUndoesEveryStepBefore) {
  const auto before = snapshot(dest());
  const auto staged_before = snapshot(staged());
  // Every rename the move makes, failing in turn.
  for (int failing = 0;; ++failing) {
    SCOPED_TRACE(failing);
    int calls = 0;
    bool failed = false;
    const safe_extract::RenameFn rename = [&](const stdfs::path& from, const stdfs::path& to) {
      // Fails exactly one call. With failing = 2, calls 0 and 1 go through, the third returns EIO,
      // and from then on failed is set, so the renames that undo the earlier steps reach the real
      // function.
      if (!failed && calls++ == failing) {
        failed = true;
        return EIO;
      }
      return safe_extract::system_rename(from, to);
    };
    const auto result = safe_extract::move_into_place(staged(), dest(), replaced(), {}, rename);
    if (!failed) {
      ASSERT_FALSE(result) << "the move ran through";
      // By now failing equals the number of renames in a full move, so this guards against a loop
      // that ended having tested next to nothing.
      EXPECT_GT(failing, 5) << "each entry took its renames";
      break;
    }
    ASSERT_TRUE(result);
    EXPECT_NE(result->message.find("Input/output error"), std::string::npos) << result->message;
    EXPECT_EQ(snapshot(dest()), before);
    EXPECT_EQ(snapshot(staged()), staged_before);
    // Whatever was set aside must be back in the destination, with nothing left behind here.
    EXPECT_TRUE(stdfs::is_empty(replaced()));
  }
}

TEST_F(StagedMove, AFileOverAFolderWithContentIsRefusedBeforeAnythingMoves) {
  // The destination's txData folder holds config.json, so putting this file in its place would
  // lose content.
  write_text(staged() / "txData", "a file");
  const auto before = snapshot(dest());
  const auto refused = safe_extract::move_into_place(staged(), dest(), replaced(), {});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->subject, "txData");
  EXPECT_EQ(refused->message, "the destination holds a folder with content where the archive has a file");
  EXPECT_EQ(snapshot(dest()), before);
}

// Folders stay writable for their owner while the move runs and get their modes at the end: the
// archive's, or for a folder of the destination it does not name, the mode it had.
TEST(StagedFolderModes, ReadOnlyFoldersAreEnteredAndGetTheirModesOnceEverythingIsIn) {
  struct Case {
    std::string name;
    safe_extract::FolderModes modes;
    unsigned read_only_after;  // the destination's 0500 folder
    bool rename_fails;
  };
  // The first two cases differ in whether the archive names read-only: if it does, its 0555 wins,
  // otherwise the destination's 0500 stays. The third repeats the first case's modes but fails
  // midway, so 0500 must return. Mode 0 on locked shuts out even its owner, which is why
  // locked/sub has to get its mode first.
  const std::vector<Case> cases = {
      {"the archive names the folders", {{"read-only", 0555}, {"locked", 0}, {"locked/sub", 0555}}, 0555, false},
      {"a folder the archive does not name keeps its mode", {{"locked", 0}, {"locked/sub", 0555}}, 0500, false},
      {"a failed move puts the modes back", {{"read-only", 0555}, {"locked", 0}, {"locked/sub", 0555}}, 0500, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    testing::TempDir dir;
    const stdfs::path staged = dir / "staging" / "tree";
    const stdfs::path dest = dir / "server";
    stdfs::create_directories(dir / "staging" / "replaced");
    write_text(staged / "read-only" / "new", "new");
    write_text(staged / "locked" / "sub" / "file", "deep");
    write_text(staged / "was-empty", "a file now");
    write_text(dest / "read-only" / "old", "old");
    stdfs::create_directories(dest / "was-empty");
    // Without write permission, a user other than root cannot add "new" to this folder, so the
    // move has to open it for a while and set the mode again afterwards.
    stdfs::permissions(dest / "read-only", stdfs::perms(0500));
    stdfs::permissions(dest / "was-empty", stdfs::perms(0555));
    const auto before = snapshot(dest);

    int renames = 0;
    const safe_extract::RenameFn rename = [&](const stdfs::path& from, const stdfs::path& to) {
      // Two renames succeed before the third fails, so there is something to undo. The count
      // passes 3 only once, so the renames of the undo are not disturbed.
      if (test.rename_fails && ++renames == 3) return EIO;
      return safe_extract::system_rename(from, to);
    };
    const auto failed = safe_extract::move_into_place(staged, dest, dir / "staging" / "replaced", test.modes, rename);
    EXPECT_EQ(testing::mode_of(dest / "read-only"), test.read_only_after);
    if (test.rename_fails) {
      ASSERT_TRUE(failed);
      EXPECT_EQ(snapshot(dest), before);
      // This folder was due to be replaced by a file; after the failure it must be there again
      // with its own mode, which the snapshot would not show.
      EXPECT_EQ(testing::mode_of(dest / "was-empty"), 0555U);
      continue;
    }
    ASSERT_FALSE(failed) << failed->subject << ": " << failed->message;
    EXPECT_EQ(read_text(dest / "read-only" / "new"), "new");
    EXPECT_EQ(read_text(dest / "read-only" / "old"), "old");
    EXPECT_EQ(read_text(dest / "was-empty"), "a file now");
    EXPECT_EQ(testing::mode_of(dest / "locked"), 0U);
    stdfs::permissions(dest / "locked", stdfs::perms(0700));  // to look inside as any user
    EXPECT_EQ(testing::mode_of(dest / "locked" / "sub"), 0555U) << "set before its parent was locked";
  }
}

TEST(StagingFolder, BesideTheDestinationAndRemovedWithWhateverModesItHolds) {
  testing::TempDir dir;
  const stdfs::path dest = dir / "server";
  stdfs::create_directories(dest);
  std::string error;
  stdfs::path root;
  {
    // The inner scope ends the object's life before the checks below; root is copied out so that
    // the path can still be tested then.
    auto staging = safe_extract::StagingFolder::create_for(dest, error);
    ASSERT_TRUE(staging) << error;
    root = staging->root();
    EXPECT_EQ(root.parent_path(), dir.path());
    // The name is a dot, the destination's own name and ".unpack-"; the test leaves the rest open.
    EXPECT_EQ(root.filename().string().rfind(".server.unpack-", 0), 0U) << root;
    EXPECT_EQ(stdfs::status(root).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
    write_text(staging->tree() / "locked" / "file", "x");
    stdfs::create_symlink(dir / "outside", staging->tree() / "link");
    write_text(dir / "outside" / "keep", "keep");
    // Taking away write permission keeps a user other than root from deleting the file inside, so
    // the removal has to restore it first.
    stdfs::permissions(staging->tree() / "locked", stdfs::perms::owner_read | stdfs::perms::owner_exec);
  }
  EXPECT_FALSE(stdfs::exists(root));
  EXPECT_EQ(read_text(dir / "outside" / "keep"), "keep") << "a link in it is removed, not followed";
}

}  // namespace
}  // namespace qbh
