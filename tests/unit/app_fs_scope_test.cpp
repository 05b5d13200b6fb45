/*
 * Checks a file scope granted by two patterns against real folders, first by asking whether a path
 * is allowed and then by running file commands through the same scope. The fixture makes the
 * folders and the scope again for each test. Refusals are judged by their message and by what is
 * left on disk.
 */
#include "app/fs_scope.hpp"
#include "core/fs.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;

class FsScopeTest : public ::testing::Test {
 protected:
  FsScopeTest()
      : local(dir / "local"), app_data(local / "host.quillbarrow.desktop"),
        scope({"$APPLOCALDATA/**", "$LOCALAPPDATA/**"}, app_data, local) {
    stdfs::create_directories(app_data);
    stdfs::create_directories(dir / "outside");
  }
  // Members are initialised in declaration order: local is built from dir, app_data from local,
  // and scope from both, so this order must stay.
  testing::TempDir dir;
  stdfs::path local;
  stdfs::path app_data;
  app::FsScope scope;
};

TEST_F(FsScopeTest, OnlyPathsInsideTheRootsAreAllowed) {
  stdfs::create_symlink(dir / "outside", app_data / "escape");
  struct Case {
    stdfs::path path;
    bool allowed;
  };
  // One ".." leaves the roots: local/../outside/file comes out as dir/outside/file and is refused.
  // escape/file begins with app_data as text, but the link leads to dir/outside. A path whose
  // folders do not exist yet is still allowed.
  const std::vector<Case> cases = {
      {app_data / "settings.json", true},
      {app_data / "new/deeper/file.txt", true},
      {local / "other-app/file", true},
      {local / ".." / "outside" / "file", false},
      {app_data / ".." / ".." / "outside", false},
      {app_data / "escape" / "file", false},
      {dir / "outside" / "file", false},
      {"/etc/passwd", false},
      {dir / "local-sibling", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(scope.allowed(c.path.string()).ok(), c.allowed);
  }
}

TEST_F(FsScopeTest, CallsReadAndWriteInsideAndRefuseOutside) {
  const auto file = (app_data / "notes/today.txt").string();
  EXPECT_EQ(*scope.call("plugin:fs|exists", {{"path", file}}), false);
  ASSERT_TRUE(scope.call("plugin:fs|mkdir", {{"path", (app_data / "notes").string()}}).ok());
  ASSERT_TRUE(scope.call("plugin:fs|write_text_file", {{"path", file}, {"contents", "مرحبا"}}).ok());
  EXPECT_EQ(*scope.call("plugin:fs|read_text_file", {{"path", file}}), "مرحبا");
  EXPECT_EQ(*scope.call("plugin:fs|exists", {{"path", file}}), true);

  const auto outside = (dir / "outside" / "x").string();
  auto refused = scope.call("plugin:fs|write_text_file", {{"path", outside}, {"contents", "x"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "forbidden path: " + outside);
  EXPECT_FALSE(stdfs::exists(outside));
  // The path is inside the scope and was just read, so it is the command that is refused here.
  EXPECT_FALSE(scope.call("plugin:fs|remove", {{"path", file}}).ok());
}

TEST_F(FsScopeTest, APipeOrDeviceInsideIsRefusedWithoutWaiting) {
  // Nothing ever writes into the pipe: a read of it would wait for ever.
  const auto pipe = app_data / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto read = scope.call("plugin:fs|read_text_file", {{"path", pipe.string()}});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), fmt::format(fs::kNotARegularFile, pipe.string()));
}

}  // namespace
}  // namespace qbh
