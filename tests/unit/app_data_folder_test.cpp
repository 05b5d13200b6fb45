// The data folder at start: private whatever made it first, and rid of what crashed writers left.
#include "app/data_folder.hpp"

#include "core/fs.hpp"
#include "support/crashed_writer.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace qbh::app {
namespace {

namespace stdfs = std::filesystem;
using testing::crash_while_writing;
using testing::mode_of;
using testing::read_text;
using testing::write_text;

timespec a_second_from_now() {
  timespec later = fs::file_clock_now();
  ++later.tv_sec;
  return later;
}

TEST(DataFolder, IsOwnerOnlyWhoeverMadeItAndWhateverTheUmask) {
  struct Case {
    const char* what;
    std::optional<unsigned> existing_mode;  // none: the folder does not exist yet
    unsigned umask;
  };
  const std::vector<Case> cases = {
      {"new, permissive umask", std::nullopt, 000},
      {"new, usual umask", std::nullopt, 022},
      {"made 0755 by the web view", 0755, 022},
      {"made 0777", 0777, 000},
      {"already private", 0700, 022},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    testing::TempDir base;
    const stdfs::path dir = base / "data" / "host.quillbarrow.desktop";
    if (test.existing_mode) {
      stdfs::create_directories(dir);
      stdfs::permissions(dir, stdfs::perms(*test.existing_mode));
      write_text(dir / "settings.json", "{}");
    }
    testing::ScopedUmask umask(test.umask);
    auto prepared = prepare_data_folder(dir, fs::file_clock_now());
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    EXPECT_EQ(mode_of(dir), 0700U);
    if (test.existing_mode) {
      EXPECT_EQ(read_text(dir / "settings.json"), "{}");
    }
  }
}

TEST(DataFolder, LeftoversOfCrashedWritesGoAndEverythingElseStays) {
  testing::TempDir base;
  const stdfs::path dir = base / "host.quillbarrow.desktop";
  stdfs::create_directories(dir / "mariadb" / "data");
  stdfs::create_directories(base / "elsewhere");
  stdfs::create_directory_symlink(base / "elsewhere", dir / "linked");
  write_text(dir / ".auth", "current");

  const std::vector<stdfs::path> gone = {
      crash_while_writing(dir / ".auth", "old tokens"),
      crash_while_writing(dir / "settings.json", "{}"),
      crash_while_writing(dir / "mariadb" / "config.json", "{}"),
  };
  // Deeper than the folders the application writes its own files in, or behind a link.
  const std::vector<stdfs::path> kept = {
      crash_while_writing(dir / "mariadb" / "data" / "table.ibd", "not ours"),
      crash_while_writing(base / "elsewhere" / "notes", "not ours"),
  };
  auto prepared = prepare_data_folder(dir, a_second_from_now());
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  for (const auto& file : gone) EXPECT_FALSE(stdfs::exists(file)) << file;
  for (const auto& file : kept) EXPECT_TRUE(stdfs::exists(file)) << file;
  EXPECT_EQ(read_text(dir / ".auth"), "current");
}

TEST(DataFolder, AFileInTheWayIsAnError) {
  testing::TempDir base;
  write_text(base / "host.quillbarrow.desktop", "a file");
  auto prepared = prepare_data_folder(base / "host.quillbarrow.desktop", fs::file_clock_now());
  ASSERT_FALSE(prepared.ok());
  EXPECT_NE(prepared.error().find("Not a directory"), std::string::npos) << prepared.error();
}

}  // namespace
}  // namespace qbh::app
