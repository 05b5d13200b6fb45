/*
 * Checks the file helpers on a real temporary folder: making folders, replacing files as a whole,
 * cleaning up temporary files, moving files aside and reading. A write goes to a temporary file
 * beside the target and takes the target's name only when complete, so many tests list the folder
 * afterwards to prove that nothing extra stayed. Modes are tested under a umask that would spoil
 * the result if it were applied. Failures are chosen so that they also happen for root, and a
 * crash or a failing write is produced for real.
 */
#include "core/fs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include "support/crashed_writer.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using qbh::testing::crash_while_writing;
using qbh::testing::mode_of;
using qbh::testing::ScopedUmask;
using ::testing::HasSubstr;



// Sorted because a directory is listed in no fixed order. Hidden names are included, so a
// forgotten temporary file shows up in a comparison.
std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class CoreFs : public ::testing::Test {
 protected:
  qbh::testing::TempDir dir_;
};

// ---- create_dirs -----------------------------------------------------------------------------------

TEST_F(CoreFs, CreateDirsMakesMissingParentsWithExactMode) {
  struct Case {
    mode_t umask;
    stdfs::perms mode;
  };
  const std::vector<Case> cases = {
      {000, stdfs::perms(0700)},
      {077, stdfs::perms(0750)},  // the umask must not strip what the caller asked for
      {022, stdfs::perms(0711)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // The umask belongs to the whole process, so it has to be in place before the folders are
    // made. A mask of 077 would turn the requested 0750 into 0700.
    ScopedUmask umask(c.umask);
    const stdfs::path top = dir_ / ("tree" + std::to_string(n++));
    const stdfs::path leaf = top / "a" / "b";
    const auto made = qbh::fs::create_dirs(leaf, c.mode);
    ASSERT_TRUE(made.ok()) << made.error();
    // The parents made on the way must have the mode too, not only the last folder.
    for (const stdfs::path& p : {top, top / "a", leaf}) {
      EXPECT_TRUE(stdfs::is_directory(p)) << p;
      EXPECT_EQ(mode_of(p), static_cast<mode_t>(c.mode)) << p;
    }
  }
}

TEST_F(CoreFs, CreateDirsLeavesExistingFoldersAlone) {
  const stdfs::path existing = dir_ / "existing";
  stdfs::create_directory(existing);
  // Set by hand, since the mode of a newly made folder depends on the umask the tests run under.
  stdfs::permissions(existing, stdfs::perms(0755));

  ASSERT_TRUE(qbh::fs::create_dirs(existing, stdfs::perms(0700)).ok());
  EXPECT_EQ(mode_of(existing), 0755U);

  const auto nested = qbh::fs::create_dirs(existing / "new" / "", stdfs::perms(0700));  // trailing slash too
  ASSERT_TRUE(nested.ok()) << nested.error();
  EXPECT_EQ(mode_of(existing), 0755U);
  // The requested mode goes only to the part that was missing.
  EXPECT_EQ(mode_of(existing / "new"), 0700U);
}

TEST_F(CoreFs, CreateDirsFailsWhenAFileIsInTheWay) {
  const stdfs::path file = dir_ / "file";
  qbh::testing::write_text(file, "x");
  // The file is once the target itself and once a parent of it. In both cases the message must
  // name the file that blocks the way.
  for (const stdfs::path& target : {file, file / "below"}) {
    SCOPED_TRACE(target);
    const auto made = qbh::fs::create_dirs(target);
    ASSERT_FALSE(made.ok());
    EXPECT_THAT(made.error(), HasSubstr("Not a directory"));
    EXPECT_THAT(made.error(), HasSubstr(file.string()));
  }
  EXPECT_EQ(qbh::testing::read_text(file), "x");
}

// ---- write_atomic ----------------------------------------------------------------------------------

TEST_F(CoreFs, WriteAtomicCreatesFileWithExactModeDespiteUmask) {
  struct Case {
    mode_t umask;
    stdfs::perms mode;
  };
  const std::vector<Case> cases = {
      {000, stdfs::perms(0600)},  // a permissive umask must not widen a secret file
      {077, stdfs::perms(0644)},  // nor a strict one narrow a shared file
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    ScopedUmask umask(c.umask);
    const stdfs::path target = dir_ / ("file" + std::to_string(n++));
    const auto written = qbh::fs::write_atomic(target, "secret", c.mode);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(qbh::testing::read_text(target), "secret");
    EXPECT_EQ(mode_of(target), static_cast<mode_t>(c.mode));
  }
  // Only the two targets may be listed; a temporary file left behind would be a third name.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"file0", "file1"}));
}

TEST_F(CoreFs, WriteAtomicDefaultsToOwnerOnly) {
  // With no umask at work, the 0600 below can come only from the default mode.
  ScopedUmask umask(000);
  const stdfs::path target = dir_ / "token";
  ASSERT_TRUE(qbh::fs::write_atomic(target, "t").ok());
  EXPECT_EQ(mode_of(target), 0600U);
}

TEST_F(CoreFs, WriteAtomicReplacesExistingTarget) {
  ScopedUmask umask(000);
  const stdfs::path target = dir_ / "config.json";
  qbh::testing::write_text(target, std::string(4096, 'o'));  // longer than the new content
  // The old file is open to everyone, and the new one must not take that over: the mode comes from
  // the call, here the default 0600.
  stdfs::permissions(target, stdfs::perms(0666));

  const auto written = qbh::fs::write_atomic(target, "{\"new\":true}");
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(qbh::testing::read_text(target), "{\"new\":true}");
  EXPECT_EQ(mode_of(target), 0600U);
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"config.json"}));
}

TEST_F(CoreFs, WriteAtomicKeepsBinaryAndEmptyContent) {
  const stdfs::path target = dir_ / "blob";
  std::string blob;
  // Since 7 shares no factor with 256, the low byte runs through all 256 values before it repeats,
  // NUL included.
  for (int i = 0; i < 3 * 1024 * 1024; ++i) blob += static_cast<char>(i * 7);
  ASSERT_TRUE(qbh::fs::write_atomic(target, blob).ok());
  auto read = qbh::fs::read_all(target);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, blob);

  // Empty content is a valid write and must replace the 3 MiB instead of being skipped.
  ASSERT_TRUE(qbh::fs::write_atomic(target, "").ok());
  EXPECT_EQ(stdfs::file_size(target), 0U);
}

TEST_F(CoreFs, WriteAtomicFailureLeavesNoTraces) {
  // Failures that hold for root too, since the tests may run as root.
  const stdfs::path folder_target = dir_ / "occupied";
  stdfs::create_directory(folder_target);
  qbh::testing::write_text(folder_target / "inside", "keep");
  const stdfs::path plain_file = dir_ / "plain";
  qbh::testing::write_text(plain_file, "old");

  struct Case {
    const char* what;
    stdfs::path target;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"target is a folder", folder_target, "Is a directory"},
      {"parent is a file", plain_file / "child", "Not a directory"},
      {"parent is missing", dir_ / "missing" / "child", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto written = qbh::fs::write_atomic(c.target, "new");
    ASSERT_FALSE(written.ok());
    EXPECT_THAT(written.error(), HasSubstr(c.cause));
    // The message must name the path the caller gave, not just a temporary name.
    EXPECT_THAT(written.error(), HasSubstr(c.target.string()));
  }
  // Both the parent and the occupied folder are listed, so a temporary file is found in either
  // place.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"occupied", "plain"}));
  EXPECT_EQ(names_in(folder_target), std::vector<std::string>{"inside"});
  EXPECT_EQ(qbh::testing::read_text(folder_target / "inside"), "keep");
  EXPECT_EQ(qbh::testing::read_text(plain_file), "old");
}

TEST_F(CoreFs, WriteAtomicFailingMidWriteKeepsOldTarget) {
  // A file-size limit makes write(2) fail midway, for root as well; the limit is set in a child
  // process so this test binary keeps its own.
  constexpr rlim_t kSizeLimit = 4096;
  // The child reports through its exit code, because a failed expectation inside it would not
  // reach the parent's test results.
  constexpr int kFailedAsExpected = 0;
  constexpr int kWriteSucceeded = 1;
  constexpr int kWrongError = 2;
  const stdfs::path target = dir_ / "state.json";
  qbh::testing::write_text(target, "old state");

  // The child must leave through _exit on every path. Returning would make it run the remaining
  // tests and the fixture's clean-up a second time.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // get EFBIG instead of being killed
    const rlimit limit{kSizeLimit, kSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // 16384 bytes against a limit of 4096, so the write starts well and then fails with EFBIG, the
    // "File too large" looked for below.
    const auto written = qbh::fs::write_atomic(target, std::string(4 * kSizeLimit, 'n'));
    if (written.ok()) ::_exit(kWriteSucceeded);
    ::_exit(written.error().find("File too large") != std::string::npos ? kFailedAsExpected : kWrongError);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kFailedAsExpected);
  EXPECT_EQ(qbh::testing::read_text(target), "old state");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"state.json"});
}

TEST_F(CoreFs, ConcurrentWritersNeverMixContent) {
  constexpr int kWriters = 8;
  constexpr int kRounds = 25;
  const stdfs::path target = dir_ / "shared";
  // Each writer uses a single letter of its own, so a file put together from two writers would
  // hold two different letters.
  auto payload = [](int writer) { return std::string(64 * 1024, static_cast<char>('a' + writer)); };

  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed. The counts are read only after
  // all threads have been joined.
  std::vector<int> failures(kWriters, 0);
  for (int w = 0; w < kWriters; ++w) {
    // The writer number is captured by value because the loop changes w while the threads run.
    // Everything else is captured by reference and outlives them thanks to the join.
    threads.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        if (!qbh::fs::write_atomic(target, payload(w)).ok()) ++failures[static_cast<std::size_t>(w)];
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
  const std::string final_content = qbh::testing::read_text(target);
  ASSERT_FALSE(final_content.empty());
  // The first letter tells which writer came last: "c" means writer 2, and the whole file must
  // then equal that writer's payload.
  EXPECT_EQ(final_content, payload(final_content[0] - 'a'));
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"shared"});
}

// ---- temporary files and what crashes leave -----------------------------------------------------------

// A start-up a second from now: everything written so far is from before it.
timespec a_second_from_now() {
  timespec later = qbh::fs::file_clock_now();
  // Adding a whole second leaves tv_nsec in its range, so no carry is needed.
  ++later.tv_sec;
  return later;
}

// A match is a dot, a name of at least one character, ".tmp-" and exactly 16 lower-case hex
// digits, with nothing after them. The clean-up deletes by name, so a looser match could take a
// user's file.
TEST_F(CoreFs, TempFileNamesAreRecognisedExactly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {".auth.tmp-0123456789abcdef", true},
      {".settings.json.tmp-fedcba9876543210", true},
      {"auth.tmp-0123456789abcdef", false},        // not hidden
      {".auth.tmp-0123456789ABCDEF", false},       // not our digits
      {".auth.tmp-0123456789abcde", false},        // one digit short
      {".a.tmp-0123456789abcdef", true},
      {".tmp-0123456789abcdef", false},            // no name before it
      {".auth.tmp-0123456789abcdef.bak", false},
  };
  for (const auto& [name, ours] : cases) EXPECT_EQ(qbh::fs::is_temp_file_name(name), ours) << name;
}

TEST_F(CoreFs, CrashLeftoversAreRemovedAndLiveWritersKept) {
  const stdfs::path target = dir_ / ".auth";
  for (int i = 0; i < 3; ++i) crash_while_writing(target, "old token " + std::to_string(i));
  // Still being written by a live writer of this process: locked.
  auto live = qbh::fs::TempFile::create(dir_ / "settings.json", stdfs::perms(0600));
  ASSERT_TRUE(live.ok()) << live.error();
  // Names that only look like ours, and a link named like one.
  qbh::testing::write_text(dir_ / "notes.tmp-0123456789abcdef", "mine");
  qbh::testing::write_text(dir_ / ".notes.tmp-0123456789abcdef.txt", "mine");
  stdfs::create_symlink("notes.tmp-0123456789abcdef", dir_ / ".link.tmp-0123456789abcdef");
  // Three crash leftovers, the live temporary file, two look-alike names and the link make seven.
  ASSERT_EQ(names_in(dir_.path()).size(), 7U);

  EXPECT_EQ(qbh::fs::remove_stale_temp_files(dir_.path(), a_second_from_now()), 3U);
  // These four remain of the seven. The link stays although its name fits the pattern. The live
  // file's name is made up at run time, so the list is sorted before it is compared.
  std::vector<std::string> expected = {".link.tmp-0123456789abcdef", ".notes.tmp-0123456789abcdef.txt",
                                       live->path().filename().string(), "notes.tmp-0123456789abcdef"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir_.path()), expected);

  // Made after the clean-up began: left for whoever is writing it, even unlocked.
  const timespec before = qbh::fs::file_clock_now();
  crash_while_writing(target, "late");
  EXPECT_EQ(qbh::fs::remove_stale_temp_files(dir_.path(), before), 0U);
  // The four from before plus the late one.
  EXPECT_EQ(names_in(dir_.path()).size(), 5U);
}

TEST_F(CoreFs, ATempFileGoesUnlessMovedIntoPlace) {
  const stdfs::path target = dir_ / "state.json";
  {
    auto dropped = qbh::fs::TempFile::create(target, std::nullopt);
    ASSERT_TRUE(dropped.ok()) << dropped.error();
    ASSERT_TRUE(dropped->write("dropped").ok());
  }
  // The block above ended without the file being moved into place, so its destructor has removed
  // it.
  EXPECT_TRUE(names_in(dir_.path()).empty());

  // Two temporary files for one target can exist together because each gets its own name.
  auto first = qbh::fs::TempFile::create(target, stdfs::perms(0600));
  auto second = qbh::fs::TempFile::create(target, stdfs::perms(0600));
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(first->write("first").ok() && second->write("second").ok());
  auto won = first->link_as_target();
  auto lost = second->link_as_target();
  // Losing to an existing target is not an error: ok() says the call worked, and the value inside
  // says whether this file became the target.
  ASSERT_TRUE(won.ok() && lost.ok());
  EXPECT_TRUE(*won);
  EXPECT_FALSE(*lost);
  EXPECT_EQ(qbh::testing::read_text(target), "first");
}

TEST_F(CoreFs, MoveAsideNeverReplacesAnEarlierCopy) {
  const stdfs::path file = dir_ / ".auth";
  std::vector<std::string> asides;
  // The same name is moved aside three times, so every round needs a name that is still free.
  for (const char* content : {"one", "two", "three"}) {
    qbh::testing::write_text(file, content);
    auto aside = qbh::fs::move_aside(file, "damaged");
    ASSERT_TRUE(aside.ok()) << aside.error();
    EXPECT_THAT(aside->filename().string(), ::testing::StartsWith(".auth.damaged-"));
    EXPECT_EQ(qbh::testing::read_text(*aside), content);
    asides.push_back(aside->filename().string());
  }
  std::sort(asides.begin(), asides.end());
  // Exactly the three copies remain: the original name is gone, and a reused name would leave
  // fewer files than entries.
  EXPECT_EQ(names_in(dir_.path()), asides);
}

// ---- read_all --------------------------------------------------------------------------------------

TEST_F(CoreFs, ReadAllReturnsEveryByte) {
  const stdfs::path file = dir_ / "bytes";
  // The length is given so the NUL does not end the text. The CR, LF and 0xff bytes would show a
  // read that converts line ends or characters.
  const std::string bytes("a\0b\xff\r\n", 6);
  qbh::testing::write_text(file, bytes);
  auto read = qbh::fs::read_all(file);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, bytes);
}

// The reader must go on until the end of the data instead of trusting the reported size, or this
// file would come back empty.
TEST_F(CoreFs, ReadAllReadsFilesThatReportNoSize) {
  // /proc files have size 0 in stat yet real content.
  auto read = qbh::fs::read_all("/proc/self/status");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_THAT(*read, HasSubstr("Pid:"));
}

TEST_F(CoreFs, ReadAllErrorsNameCauseAndPath) {
  struct Case {
    stdfs::path file;
    std::string cause;
  };
  // A pipe without a writer and an endless device are refused before any read, which would never end.
  const stdfs::path pipe = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::vector<Case> cases = {
      {dir_ / "absent", "No such file or directory"},
      {dir_.path(), "Is a directory"},
      {pipe, "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto read = qbh::fs::read_all(c.file);
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.error(), HasSubstr(c.cause));
    // The path has to be in the message because the system's own text does not say which file was
    // meant.
    EXPECT_THAT(read.error(), HasSubstr(c.file.string()));
  }
}

}  // namespace

namespace {

TEST_F(CoreFs, PathsWithANulByteAreRefusedBeforeAnySystemCall) {
  const stdfs::path file = (dir_.path() / "a.txt").string() + std::string("\0.bak", 5);
  auto written = qbh::fs::write_atomic(file, "x");
  ASSERT_FALSE(written.ok());
  EXPECT_THAT(written.error(), HasSubstr("holds a NUL byte"));
  EXPECT_FALSE(qbh::fs::read_all(file).ok());
  EXPECT_FALSE(qbh::fs::create_dirs(file).ok());
  // Cut at the NUL, the write would have created a.txt and the folder call a directory of that
  // name. An empty folder rules out both, and a temporary file as well.
  EXPECT_TRUE(stdfs::is_empty(dir_.path()));
}

}  // namespace
