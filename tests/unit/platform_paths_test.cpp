/*
 * Checks where the application keeps its files and how its private folders are protected.
 * Environment variables are replaced for the length of a scope, and the lookups are called inside
 * it, so each call sees the values of its case. Lookups prefer an absolute XDG variable, then
 * HOME, then the user database. Folder checks use real modes, links and owners inside a temporary
 * folder.
 */
#include "platform/paths.hpp"

#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qbh::platform {
namespace {

namespace stdfs = std::filesystem;
using qbh::testing::mode_of;
using qbh::testing::ScopedUmask;
using qbh::testing::ScopedEnv;
using qbh::testing::TempDir;
using qbh::testing::write_text;
using ::testing::HasSubstr;



TEST(PlatformPaths, XdgVariablesCountOnlyWhenAbsolute) {
  TempDir dir;
  const stdfs::path home = dir / "home";
  const stdfs::path custom = dir / "custom";
  ScopedEnv home_env("HOME", home.string());

  struct Case {
    const char* variable;
    // Holds the lookup itself and not its result, because the variable is set later, inside the
    // loop.
    std::function<Result<stdfs::path>()> lookup;
    stdfs::path fallback;
  };
  const Case cases[] = {
      {"XDG_DATA_HOME", data_home, home / ".local/share"},
      {"XDG_CONFIG_HOME", config_home, home / ".config"},
      {"XDG_STATE_HOME", state_home, home / ".local/state"},
  };
  for (const auto& c : cases) {
    // An absolute path, a relative one, an empty string and an unset variable; the last three have
    // to give the same fallback.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(custom.string()), std::optional<std::string>("relative/dir"),
          std::optional<std::string>(""), std::optional<std::string>()}) {
      SCOPED_TRACE(fmt::format("{}={}", c.variable, value.value_or("<unset>")));
      ScopedEnv variable(c.variable, value);
      auto found = c.lookup();
      ASSERT_TRUE(found.ok()) << found.error();
      EXPECT_EQ(*found, value && value->starts_with('/') ? custom : c.fallback);
    }
  }
}

TEST(PlatformPaths, ApplicationFoldersHangOffTheDataAndStateHomes) {
  TempDir dir;
  ScopedEnv home("HOME", (dir / "home").string());
  {
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    ScopedEnv state("XDG_STATE_HOME", (dir / "state").string());
    EXPECT_EQ(*app_data_dir(), dir / "data" / "host.quillbarrow.desktop");
    EXPECT_EQ(*app_log_dir(), dir / "state" / "host.quillbarrow.desktop" / "logs");
  }
  // Now one variable is unset and the other is relative, so both folders have to come from HOME.
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  ScopedEnv state("XDG_STATE_HOME", "not/absolute");
  EXPECT_EQ(*app_data_dir(), dir / "home/.local/share/host.quillbarrow.desktop");
  EXPECT_EQ(*app_log_dir(), dir / "home/.local/state/host.quillbarrow.desktop/logs");
  // Only named, never created: creating is the caller's choice of mode.
  EXPECT_FALSE(stdfs::exists(dir / "home"));
}

TEST(PlatformPaths, WithoutHomeTheUserDatabaseAnswers) {
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(value ? "HOME empty" : "HOME unset");
    ScopedEnv home("HOME", value);
    // Removed so that config_home has to build on the home folder instead of answering from its
    // own variable.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(*home_dir(), stdfs::path(account->pw_dir));
    EXPECT_EQ(*config_home(), stdfs::path(account->pw_dir) / ".config");
  }
}

TEST(PlatformPaths, RuntimeDirComesFromTheSessionOrIsAPrivateFolder) {
  TempDir dir;
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "session").string());
    EXPECT_EQ(*runtime_dir(), dir / "session");
  }
  ScopedEnv runtime("XDG_RUNTIME_DIR", "relative");
  auto fallback = runtime_dir();
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  // The user id in the name keeps users apart in the shared /tmp. This folder lies outside the
  // temporary folder and nothing here removes it, so a later run may find it already there.
  EXPECT_EQ(*fallback, stdfs::path(fmt::format("/tmp/quillbarrow-host-{}", ::getuid())));
  EXPECT_TRUE(stdfs::is_directory(*fallback));
  EXPECT_EQ(mode_of(*fallback), 0700u);
}

TEST(PlatformPaths, PrivateFolderIsCreated0700WhateverTheUmask) {
  TempDir dir;
  // The mask 0277 is the hard case: a plain mkdir with 0700 would give 0500, without the owner's
  // write bit. The result can be 0700 only if the mode does not depend on the umask.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    const auto target = dir / fmt::format("private-{:o}", mask);
    {
      // The umask applies to the whole process, so it is changed for this one call and restored
      // before the checks.
      ScopedUmask umask(mask);
      auto made = ensure_private_dir(target);
      ASSERT_TRUE(made.ok()) << made.error();
    }
    EXPECT_EQ(mode_of(target), 0700u);
    EXPECT_TRUE(ensure_private_dir(target).ok());  // an existing sound folder is accepted as is
  }
}

TEST(PlatformPaths, PrivateFolderRefusesWhatOthersCouldReach) {
  TempDir dir;
  const auto open_folder = dir / "open";
  stdfs::create_directory(open_folder);
  // Set explicitly, because the mode given at creation depends on the umask of whoever runs the
  // tests.
  stdfs::permissions(open_folder, stdfs::perms(0755));
  const auto sound = dir / "sound";
  stdfs::create_directory(sound);
  stdfs::permissions(sound, stdfs::perms(0700));
  // The link leads to a folder that would pass by itself, so the link is the one reason for the
  // refusal.
  stdfs::create_directory_symlink(sound, dir / "link");
  write_text(dir / "file", "x");

  struct Case {
    stdfs::path path;
    std::string error_part;
  };
  // The last case shows that missing parents are not created: only the final folder is made.
  const Case cases[] = {
      {open_folder, "its mode is 755, not 700"},
      {dir / "link", "it is a symbolic link"},
      {dir / "file", "Not a directory"},
      {dir / "missing-parent" / "child", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto checked = ensure_private_dir(c.path);
    ASSERT_FALSE(checked.ok());
    EXPECT_THAT(checked.error(), HasSubstr(c.error_part));
  }
  EXPECT_EQ(mode_of(open_folder), 0755u);  // refused, not repaired behind the owner's back
}

TEST(PlatformPaths, PrivateFolderRefusesAnotherUsersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  TempDir dir;
  const auto foreign = dir / "foreign";
  stdfs::create_directory(foreign);
  // The mode is the accepted one, so the owner alone causes the refusal.
  stdfs::permissions(foreign, stdfs::perms(0700));
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNobody), 0);
  auto checked = ensure_private_dir(foreign);
  ASSERT_FALSE(checked.ok());
  EXPECT_THAT(checked.error(), HasSubstr("belongs to user 65534"));
}

TEST(PlatformPaths, CurrentExeIsThisTestProgram) {
  auto exe = current_exe();
  ASSERT_TRUE(exe.ok()) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  // Compares the files behind both paths, following the /proc link, so a different spelling of the
  // path does not matter.
  EXPECT_TRUE(stdfs::equivalent(*exe, "/proc/self/exe"));
  // Tied to the name of the test binary: renaming that build target means changing this too.
  EXPECT_EQ(exe->filename(), "qbh_unit_tests");
}

}  // namespace
}  // namespace qbh::platform
