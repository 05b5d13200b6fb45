/*
 * Checks that machine_id goes through a list of candidate files in order and returns the first
 * content that is not blank, with the white space around it removed. Missing files, blank files
 * and folders are passed over, and no usable candidate gives an empty optional. Each case rebuilds
 * the two candidate files in one shared temporary folder before asking.
 */
#include "platform/machine_id.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using qbh::testing::write_text;

TEST(PlatformMachineId, FirstReadableNonEmptyFileTrimmed) {
  qbh::testing::TempDir dir;
  const stdfs::path first = dir / "machine-id";
  const stdfs::path second = dir / "dbus-machine-id";
  const stdfs::path folder = dir / "folder";
  stdfs::create_directory(folder);

  struct Case {
    const char* name;
    std::optional<std::string> first_content;  // none: the file does not exist
    std::optional<std::string> second_content;
    bool first_is_folder;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"systemd file", "3d1219c7c4c5404aaa1f6d2a48adfda4\n", "other\n", false, "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {"white space around", " \t abc \r\n", std::nullopt, false, "abc"},
      {"first missing", std::nullopt, "dbus-id\n", false, "dbus-id"},
      {"first empty", "\n", "dbus-id", false, "dbus-id"},
      {"first not a file", std::nullopt, "dbus-id", true, "dbus-id"},
      {"neither", std::nullopt, std::nullopt, false, std::nullopt},
      {"both blank", "  \n", "\n\n", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case wrote; removing a path that does not exist is no error.
    stdfs::remove(first);
    stdfs::remove(second);
    if (c.first_content) write_text(first, *c.first_content);
    if (c.second_content) write_text(second, *c.second_content);
    // The folder takes the place of the first candidate, so that opening or reading it has to fail
    // over to the second.
    const std::vector<stdfs::path> files = {c.first_is_folder ? folder : first, second};
    EXPECT_EQ(qbh::platform::machine_id(files), c.expected);
  }
}

}  // namespace
