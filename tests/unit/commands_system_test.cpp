/*
 * Runs file, folder, window and network commands by name through the app's call method with JSON
 * arguments, then checks the value or error that comes back and what was left on disk. The
 * fixture's ok and err helpers each make one call and fail the test when the outcome is the other
 * one. Commands that return nothing answer with a JSON null. Where an error text is compared it is
 * compared whole, so its wording counts as behaviour. The test framework builds the fixture anew
 * for each test, so no files or window requests carry over.
 */
#include "support/fake_opener.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;
using testing::read_text;
using testing::write_text;

class SystemCommands : public ::testing::Test {
 protected:
  // A failed call is recorded with EXPECT because ASSERT cannot be used in a function that returns
  // a value. The test then goes on with a null, so an is_null check around a failed call still
  // passes, but the test as a whole has failed.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto result = app.call(name, args);
    EXPECT_TRUE(result.ok()) << name << ": " << result.error();
    return result.ok() ? *result : Json();
  }
  // An unexpected success gives an empty text, so a caller that checks only for a non-empty error
  // fails as well.
  std::string err(const std::string& name, const Json& args) {
    auto result = app.call(name, args);
    EXPECT_FALSE(result.ok()) << name;
    return result.ok() ? std::string() : result.error();
  }
  testing::TestApp app;
  testing::TempDir dir;
};

// A missing window counts as success with a null result, and no request may be recorded.
TEST_F(SystemCommands, WindowCommandsWithoutAMainWindowDoNothing) {
  app.shell().set_main_window_present(false);
  EXPECT_TRUE(ok("show_main_window").is_null());
  EXPECT_TRUE(ok("hide_main_window").is_null());
  EXPECT_TRUE(app.shell().window_requests().empty());
}

TEST_F(SystemCommands, ShowFocusesAndAFailedShowSkipsTheFocus) {
  ok("hide_main_window");
  ok("show_main_window");
  EXPECT_EQ(app.shell().window_requests(), (std::vector<std::string>{"hide main", "show main", "focus main"}));
  // The failure applies to the next request, which is the show. That request is still recorded, so
  // "show main" as the last entry proves that no "focus main" followed it.
  app.shell().fail_next_window_request("window is gone");
  EXPECT_EQ(err("show_main_window", Json::object()), "window is gone");
  EXPECT_EQ(app.shell().window_requests().back(), "show main");
}

TEST_F(SystemCommands, PathsFoldersAndFiles) {
  EXPECT_EQ(ok("path_exists", {{"path", dir.path().string()}}), true);
  EXPECT_EQ(ok("path_exists", {{"path", (dir / "missing/inner").string()}}), false);

  const auto nested = dir / "a/b/c";
  EXPECT_TRUE(ok("create_directory", {{"path", nested.string()}}).is_null());
  // Creating a folder that is already there succeeds too, so callers need not check first.
  EXPECT_TRUE(ok("create_directory", {{"path", nested.string()}}).is_null());
  EXPECT_TRUE(stdfs::is_directory(nested));

  const auto file = dir / "new/parents/notes.txt";
  const std::string content = "line one\nسطر عربي\n";
  EXPECT_TRUE(ok("write_file", {{"path", file.string()}, {"content", content}}).is_null());
  EXPECT_EQ(ok("read_file", {{"path", file.string()}}), content);
  // The new text is shorter than the old one, so a write that did not cut the file would leave a
  // tail of the old content.
  EXPECT_TRUE(ok("write_file", {{"path", file.string()}, {"content", "short"}}).is_null());
  EXPECT_EQ(read_text(file), "short");
}

TEST_F(SystemCommands, NulInsideAPathIsRefusedAndTouchesNothing) {
  // The system would read each of these only up to the NUL: "a.txt", "folder".
  const std::string file = (dir / "a.txt").string() + std::string("\0.bak", 5);
  // The length is given because a string built from the bare literal would end at its first NUL
  // and add nothing.
  const std::string folder = (dir / "folder").string() + std::string("\0x", 2);
  write_text(dir / "a.txt", "kept");
  const std::vector<std::pair<std::string, Json>> calls = {
      {"write_file", {{"path", file}, {"content", "replaced"}}},
      {"read_file", {{"path", file}}},
      {"path_exists", {{"path", file}}},
      {"create_directory", {{"path", folder}}},
      {"open_folder", {{"path", folder}}},
      {"check_server_path_valid", {{"serverPath", folder}}},
      {"extract_7z", {{"archivePath", file}, {"destDir", folder}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    // The expected message names the first argument in iteration order. For write_file that must
    // be path and not content, so Json has to keep path in front.
    const std::string key = args.begin().key();
    EXPECT_EQ(err(name, args), "invalid args `" + key + "` for command `" + name + "`: invalid value: string " +
                                   Json(args.begin().value()).dump() + ", expected a text without NUL bytes");
  }
  // Had a path been cut at its NUL, a.txt would now hold "replaced" and folder would exist.
  EXPECT_EQ(read_text(dir / "a.txt"), "kept");
  EXPECT_FALSE(stdfs::exists(dir / "folder"));
}

TEST_F(SystemCommands, FileErrorsAreThePlainCause) {
  // The bytes 0xff and 0xfe never occur in UTF-8, so the read must fail instead of returning
  // altered text.
  write_text(dir / "binary", std::string("ok\xff\xfe", 4));
  EXPECT_EQ(err("read_file", {{"path", (dir / "binary").string()}}), "stream did not contain valid UTF-8");
  EXPECT_EQ(err("read_file", {{"path", (dir / "nothing").string()}}), "No such file or directory (os error 2)");
  write_text(dir / "plain", "x");
  EXPECT_FALSE(err("create_directory", {{"path", (dir / "plain/sub").string()}}).empty());
  EXPECT_FALSE(err("write_file", {{"path", (dir / "plain/sub/f").string()}, {"content", "x"}}).empty());
}

TEST_F(SystemCommands, RewrittenFileKeepsItsPermissions) {
  const auto file = dir / "script.sh";
  write_text(file, "old");
  // 0750 differs from the 0644 or 0600 a new file would usually get, so a write that loses the old
  // mode shows up.
  stdfs::permissions(file, stdfs::perms(0750));
  ok("write_file", {{"path", file.string()}, {"content", "new"}});
  EXPECT_EQ(stdfs::status(file).permissions() & stdfs::perms::mask, stdfs::perms(0750));
}

TEST_F(SystemCommands, WriteFileWritesWhatThePathNames) {
  // A link to a file, a link to a link, a dangling link, and two hard links to one file.
  write_text(dir / "real.txt", "old");
  // This target is relative to the link's own folder, while the next link holds a full path, so
  // both forms are covered.
  stdfs::create_symlink("real.txt", dir / "link.txt");
  stdfs::create_symlink(dir / "link.txt", dir / "link-to-link.txt");
  stdfs::create_symlink("created-by-link.txt", dir / "dangling.txt");
  write_text(dir / "one.txt", "old");
  stdfs::create_hard_link(dir / "one.txt", dir / "two.txt");

  struct Case {
    const char* what;
    std::string written;
    // Every name here must show the new content after the write.
    std::vector<std::string> reads_new;
  };
  const std::vector<Case> cases = {
      {"through a link", "link.txt", {"real.txt", "link.txt"}},
      {"through a link to a link", "link-to-link.txt", {"real.txt", "link.txt", "link-to-link.txt"}},
      {"a dangling link creates its target", "dangling.txt", {"created-by-link.txt", "dangling.txt"}},
      {"one of two hard links", "one.txt", {"one.txt", "two.txt"}},
  };
  int round = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // The number makes each round's text different, so content left by an earlier round cannot
    // satisfy a later one.
    const std::string content = "new " + std::to_string(round++);
    EXPECT_TRUE(ok("write_file", {{"path", (dir / test.written).string()}, {"content", content}}).is_null());
    for (const auto& name : test.reads_new) EXPECT_EQ(read_text(dir / name), content) << name;
  }
  // Putting a new file in place of the link would give the right content but lose the link itself.
  for (const char* link : {"link.txt", "link-to-link.txt", "dangling.txt"}) EXPECT_TRUE(stdfs::is_symlink(dir / link));
  // Replacing one.txt by a new file would bring this count down to 1.
  EXPECT_EQ(stdfs::hard_link_count(dir / "one.txt"), 2U);
}

TEST_F(SystemCommands, WriteFileToAPipeWritesIntoIt) {
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader waiting first, as a plain write into a pipe needs one.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(ok("write_file", {{"path", fifo.string()}, {"content", "through the pipe"}}).is_null());
  char buffer[64] = {};
  // The short text fits in the pipe's buffer, so the write ends before anything is read and one
  // thread is enough. The reader does not block, so an empty pipe gives no text instead of a hang.
  const ssize_t got = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "through the pipe");
  EXPECT_TRUE(stdfs::is_fifo(fifo));
}

TEST_F(SystemCommands, NewFilesGetTheModeTheUmaskGives) {
  // The expected mode is 0666 without the bits of the mask: 022 takes write from group and others
  // and leaves 0644.
  const std::vector<std::pair<mode_t, unsigned>> cases = {{022, 0644}, {077, 0600}, {002, 0664}, {0, 0666}};
  for (const auto& [mask, expected] : cases) {
    SCOPED_TRACE(mask);
    testing::ScopedUmask umask(mask);
    // The mask appears in decimal, so 022 gives new-18. Each round needs a new name, as an
    // existing file would keep its mode.
    const auto file = dir / ("new-" + std::to_string(mask));
    ok("write_file", {{"path", file.string()}, {"content", "x"}});
    EXPECT_EQ(testing::mode_of(file), expected);
  }
}

TEST_F(SystemCommands, WriteFileErrorsAreThePlainSystemText) {
  stdfs::create_directories(dir / "folder");
  write_text(dir / "plain", "x");
  // The two links point at each other, so following either one never reaches a file.
  stdfs::create_symlink("loop-b", dir / "loop-a");
  stdfs::create_symlink("loop-a", dir / "loop-b");
  const std::vector<std::pair<stdfs::path, std::string>> cases = {
      {dir / "folder", "Is a directory (os error 21)"},
      {dir / "plain/child", "Not a directory (os error 20)"},
      {dir / "loop-a", "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(err("write_file", {{"path", path.string()}, {"content", "x"}}), expected);
  }
  EXPECT_EQ(read_text(dir / "plain"), "x");
}

TEST_F(SystemCommands, AppDataDirIsTheXdgFolderAndIsNotCreated) {
  EXPECT_EQ(ok("get_app_data_dir"), app.xdg().app_data_dir().string());
  EXPECT_FALSE(stdfs::exists(app.xdg().app_data_dir()));
}

TEST_F(SystemCommands, OpenFolderHandsThePathOverWhole) {
  testing::FakeOpener opener;
  // A shell would split this name at the space, the semicolon and the ampersand and run the part
  // in brackets. It has to arrive as one argument, unchanged.
  const auto folder = dir / "My Server; $(rm -rf ~) & co";
  stdfs::create_directories(folder);
  EXPECT_TRUE(ok("open_folder", {{"path", folder.string()}}).is_null());
  EXPECT_EQ(opener.arguments(), std::vector<std::string>{folder.string()});
}

TEST_F(SystemCommands, LocalIpIsAnAddressOrTheUnavailableText) {
  // The outcome depends on the machine's network, so either result passes if it has the right
  // form. Three dots stand for a dotted IPv4 address.
  auto result = app.call("get_local_ip");
  if (result.ok()) {
    const std::string address = result->get<std::string>();
    EXPECT_EQ(std::count(address.begin(), address.end(), '.'), 3) << address;
  } else {
    EXPECT_EQ(result.error(), "The Local IP Address wasn't available in the network interfaces list/table");
  }
}

}  // namespace
}  // namespace qbh
