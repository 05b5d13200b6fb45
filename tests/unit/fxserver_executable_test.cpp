/*
 * Exercises the choice of a server launcher on real temporary folders, from reading a build number
 * out of a folder name to picking the folder to run. The table-driven tests build a fresh folder
 * for each row, fill it, and compare what the search returns. A launcher at the top wins outright;
 * otherwise the highest build among sub-folders holding a launcher decides. A name that yields no
 * number counts as build 0, so it loses to a numbered one. The other tests cover ties, links,
 * relative paths and missing folders.
 */
#include "fxserver/executable.hpp"
#include "support/fake_server_folder.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;
using fxserver::find_server_executable;
using fxserver::parse_build_number;

TEST(FxServerBuildNumber, ReadsThePartBeforeTheFirstHyphen) {
  struct Case {
    std::string name;
    std::optional<std::uint32_t> expected;
  };
  // A single leading plus and leading zeros are accepted, while a letter, a space or a second plus
  // makes the whole name unreadable. The last literal is split in two because a hex escape
  // swallows every hex digit that follows it.
  const std::vector<Case> cases = {
      {"7290", 7290},
      {"12345-c3d4", 12345},
      {"+7290-x", 7290},
      {"0-x", 0},
      {"007290", 7290},
      {"4294967295", 4294967295U},
      {"4294967296-x", std::nullopt},  // above 32 bits
      {"-5000", std::nullopt},         // empty part before the hyphen
      {"beta", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++7290", std::nullopt},
      {"7290a", std::nullopt},
      {" 7290", std::nullopt},
      {"\xff" "7290", std::nullopt},  // not valid UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_build_number(c.name), c.expected);
  }
}

// Folders get a launcher that is never run here; only the choice is looked at.
constexpr const char* kUnusedProgram = "/bin/true";

TEST(FxServerExecutable, ChoosesTheTopLauncherOrTheHighestBuild) {
  struct Case {
    std::string label;
    std::vector<std::string> launchers;  // "" is the top of the server folder
    std::vector<std::string> plain_folders;
    std::vector<std::string> plain_files;
    std::optional<std::string> chosen;  // sub-folder, "" for the top; none: not found
    std::optional<std::uint32_t> build;
  };
  // Each row with several candidates has one clear winner, so the result doesn't hang on the order
  // in which the file system lists them. In the overflow row, 99999999999 doesn't fit 32 bits and
  // counts as 0, so build 5 wins.
  const std::vector<Case> cases = {
      {"top wins over artifact folders", {"", "7290", "12000"}, {}, {}, "", std::nullopt},
      {"highest build", {"7290-a1b2", "12345-c3d4", "tools"}, {}, {}, "12345-c3d4", 12345},
      {"numeric names", {"7290", "12000"}, {}, {}, "12000", 12000},
      {"leading plus", {"+7290-x", "7000"}, {}, {}, "+7290-x", 7290},
      {"overflowing name reads as 0", {"99999999999-x", "5"}, {}, {}, "5", 5},
      {"a name that doesn't read is used only alone", {"-5000"}, {}, {}, "-5000", 0},
      {"non-numeric alone", {"beta"}, {}, {}, "beta", 0},
      {"non-numeric loses to a number", {"beta", "7290"}, {}, {}, "7290", 7290},
      {"folders without a launcher are skipped", {"7290"}, {"13000", "14000-x"}, {}, "7290", 7290},
      {"plain files are never candidates", {}, {"13000"}, {"9999", "run.sh.bak"}, std::nullopt, std::nullopt},
      {"empty folder", {}, {}, {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::FakeServerFolder folder(kUnusedProgram);
    for (const auto& sub : c.launchers) folder.add_launcher(sub);
    for (const auto& name : c.plain_folders) folder.add_folder(name);
    for (const auto& name : c.plain_files) folder.add_file(name, "x");

    auto found = find_server_executable(folder.path());
    if (!c.chosen) {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error(), fmt::format("run.sh not found at: {} or any subdirectories", folder.path().string()));
      continue;
    }
    ASSERT_TRUE(found.ok()) << found.error();
    // The top folder is taken as it is: appending an empty path would add a trailing separator,
    // and the two paths would then compare unequal.
    const stdfs::path expected_dir = c.chosen->empty() ? folder.path() : folder.path() / *c.chosen;
    EXPECT_EQ(found->working_dir, expected_dir);
    EXPECT_EQ(found->program, expected_dir / "run.sh");
    EXPECT_EQ(found->build, c.build);
  }
}

TEST(FxServerExecutable, OnATieTheFirstListedWins) {
  testing::FakeServerFolder folder(kUnusedProgram);
  folder.add_launcher("7290-a");
  folder.add_launcher("7290-b");
  folder.add_launcher("7290-c");
  std::string first_listed;
  // Listing order is unspecified, so the test asks the file system which of the three equal builds
  // comes first instead of assuming it is 7290-a.
  for (const auto& entry : stdfs::directory_iterator(folder.path())) {
    first_listed = entry.path().filename().string();
    break;
  }
  auto found = find_server_executable(folder.path());
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found->working_dir.filename(), first_listed);
  EXPECT_EQ(found->build, 7290U);
}

TEST(FxServerExecutable, LinkedArtifactFoldersAreFollowed) {
  testing::FakeServerFolder folder(kUnusedProgram);
  testing::TempDir elsewhere;
  testing::write_launcher(elsewhere / "build", kUnusedProgram);
  folder.add_launcher("7290");
  // The higher build is reachable only through this link. Its number comes from the link's own
  // name, not from the target's name "build", and the working folder keeps the link's path.
  stdfs::create_directory_symlink(elsewhere / "build", folder.path() / "13000");
  auto found = find_server_executable(folder.path());
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found->working_dir, folder.path() / "13000");
  EXPECT_EQ(found->build, 13000U);
}

TEST(FxServerExecutable, TheProgramIsAbsoluteForARelativeFolder) {
  // The child changes into the working folder before it runs the program, so a relative program
  // path would be looked up from the wrong place.
  testing::FakeServerFolder folder(kUnusedProgram);
  folder.add_launcher("7290");
  const auto relative = stdfs::relative(folder.path(), stdfs::current_path());
  ASSERT_TRUE(relative.is_relative());
  auto found = find_server_executable(relative);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_TRUE(found->program.is_absolute()) << found->program;
  // Both sides are made canonical because an absolute path may still hold ".." segments or links
  // that spell the same file differently.
  EXPECT_EQ(stdfs::canonical(found->program), stdfs::canonical(folder.path() / "7290" / "run.sh"));
}

TEST(FxServerExecutable, AMissingFolderIsNotFound) {
  testing::TempDir dir;
  auto found = find_server_executable(dir / "missing");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), fmt::format("run.sh not found at: {} or any subdirectories", (dir / "missing").string()));
}

TEST(FxServerExecutable, ServerFolderCheck) {
  struct Case {
    std::string label;
    std::vector<std::string> launchers;
    std::vector<std::string> plain_folders;
    bool expected;
  };
  // One launcher is enough and build numbers play no part: "tools" with a launcher counts, while a
  // bare "7290" doesn't.
  const std::vector<Case> cases = {
      {"top launcher", {""}, {}, true},
      {"launcher in any sub-folder, numbered or not", {"tools"}, {"7290"}, true},
      {"folders without launchers", {}, {"7290", "tools"}, false},
      {"empty folder", {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::FakeServerFolder folder(kUnusedProgram);
    for (const auto& sub : c.launchers) folder.add_launcher(sub);
    for (const auto& name : c.plain_folders) folder.add_folder(name);
    EXPECT_EQ(fxserver::is_server_folder(folder.path()), c.expected);
  }
  testing::TempDir dir;
  testing::write_text(dir / "file", "x");
  EXPECT_FALSE(fxserver::is_server_folder(dir / "file"));
  EXPECT_FALSE(fxserver::is_server_folder(dir / "missing"));
}

}  // namespace
}  // namespace qbh
