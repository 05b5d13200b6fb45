/*
 * Checks how a link or path is handed to the desktop's xdg-open, using a shell script of that name
 * placed first on PATH. The script records its arguments in a log and then runs an ending chosen
 * by the test, such as a failing exit or a long sleep. Tests install the script, call
 * open_with_default_handler and compare the log and the returned error.
 */
#include "platform/opener.hpp"

#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qbh::platform {
namespace {

using qbh::testing::read_text;
using qbh::testing::ScopedEnv;
using qbh::testing::TempDir;
using qbh::testing::write_text;

// A fake xdg-open first on PATH that writes each argument it got on a line of its own.
class FakeOpener : public ::testing::Test {
 protected:
  // The redirection truncates the log on each run, so recorded() shows the latest call alone. The
  // log is complete before after_recording runs, which also decides the exit status.
  void install(const std::string& after_recording) {
    write_text(bin_ / "xdg-open", fmt::format("#!/bin/sh\nfor arg in \"$@\"; do printf '%s\\n' \"$arg\"; done > '{}'\n{}\n",
                                              log_.string(), after_recording));
    std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms(0755));
  }
  bool invoked() const { return std::filesystem::exists(log_); }
  std::string recorded() const { return read_text(log_); }

  // The order of these members is needed: the two paths are built from dir_, and PATH is built
  // from bin_.
  TempDir dir_;
  std::filesystem::path bin_ = dir_ / "bin";
  std::filesystem::path log_ = dir_ / "argv.log";
  ScopedEnv path_{"PATH", bin_.string() + ":/usr/bin:/bin"};
};

TEST_F(FakeOpener, PassesTheTargetAsExactlyOneUnchangedArgument) {
  install("exit 0");
  // These hold shell syntax, spaces and an option-like tail. If a shell parsed the first one,
  // touch would create the file checked at the end; if one were split, the log would have more
  // than one line.
  const std::string targets[] = {
      "https://example.invalid/a b?x=1;y=2&z=$(touch /tmp/qbh-pwned)`id`'\"|>",
      "/home/user/Game Servers/world (1)",
      "https://example.invalid/path%20with%20escapes#frag --help",
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    auto opened = open_with_default_handler(target);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(recorded(), target + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/qbh-pwned"));
}

TEST_F(FakeOpener, AFailingLauncherIsAnError) {
  install("exit 3");
  auto opened = open_with_default_handler("https://example.invalid/");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "xdg-open failed (exit status: 3)");
  EXPECT_EQ(recorded(), "https://example.invalid/\n");
}

TEST_F(FakeOpener, AMissingLauncherIsAnError) {
  // The folder on PATH holds no xdg-open, and nothing else is searched.
  ScopedEnv only_empty_folder("PATH", bin_.string());
  std::filesystem::create_directories(bin_);
  auto opened = open_with_default_handler("https://example.invalid/");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "Failed to start xdg-open: No such file or directory");
}

TEST_F(FakeOpener, RefusesTargetsThatLookLikeOptions) {
  install("exit 0");
  // An empty target and those starting with a dash are refused before the launcher starts, which
  // the absent log confirms.
  for (const std::string target : {"", "--help", "-x"}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(open_with_default_handler(target).ok());
  }
  EXPECT_FALSE(invoked());
}

TEST_F(FakeOpener, ALauncherThatKeepsRunningIsLeftRunning) {
  // Beyond the verdict wait; the call returns after it and the launcher is reaped in the background.
  install("exec sleep 5");
  auto opened = open_with_default_handler("https://example.invalid/slow");
  ASSERT_TRUE(opened.ok()) << opened.error();
  // The arguments were logged before the sleep began, so the log can be read while the launcher
  // still runs.
  EXPECT_EQ(recorded(), "https://example.invalid/slow\n");
}

}  // namespace
}  // namespace qbh::platform
