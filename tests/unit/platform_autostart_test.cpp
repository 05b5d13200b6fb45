/*
 * Checks how a login autostart entry is written, replaced and removed, and how each argument is
 * quoted for its Exec line. Quoting is tested twice: against a table of exact strings, and by
 * joining quoted arguments and feeding them to parse_exec, a small reader that must return the
 * original list. The entry tests then run enable, is_enabled and disable on real files in a
 * temporary folder. That covers repeated calls, an argument that is refused and an entry that
 * cannot be removed.
 */
#include "platform/autostart.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace qbh::platform {
namespace {

namespace stdfs = std::filesystem;
using qbh::testing::read_text;
using qbh::testing::TempDir;
using qbh::testing::write_text;

// What a desktop-entry reader does with an Exec value: undo the string escapes first, then split
// the arguments, unquoting and unescaping, and turn "%%" into "%".
std::vector<std::string> parse_exec(const std::string& value) {
  // First pass, string escapes only. It must finish before quotes are looked at, because one
  // literal backslash in an argument is stored as four: this pass makes them two, the next makes
  // them one.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      unescaped += value[i];
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 's': unescaped += ' '; break;
      case 'n': unescaped += '\n'; break;
      case 't': unescaped += '\t'; break;
      case 'r': unescaped += '\r'; break;
      case '\\': unescaped += '\\'; break;
      // An unknown escape fails the test but parsing goes on, so the later comparison still shows
      // what was read.
      default: ADD_FAILURE() << "invalid string escape \\" << next; unescaped += next;
    }
  }
  std::vector<std::string> args;
  std::string current;
  // Tells an empty argument from no argument: an opening quote sets it even if no character
  // follows, so "" yields an empty string while repeated spaces yield nothing.
  bool in_arg = false;
  bool quoted = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char ch = unescaped[i];
    if (quoted) {
      if (ch == '"') {
        quoted = false;
      } else if (ch == '\\' && i + 1 < unescaped.size()) {
        const char next = unescaped[++i];
        // Inside quotes a backslash may only precede a double quote, backtick, dollar sign or
        // backslash.
        if (std::string_view("\"`$\\").find(next) == std::string_view::npos) ADD_FAILURE() << "bad escape " << next;
        current += next;
      } else if (ch == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
        current += '%';
        ++i;
      } else {
        current += ch;
      }
    } else if (ch == ' ') {
      if (in_arg) args.push_back(current);
      current.clear();
      in_arg = false;
    } else if (ch == '"') {
      quoted = true;
      in_arg = true;
    } else {
      // These characters are only legal inside quotes, so meeting one here means the quoting
      // missed a case.
      if (std::string_view("\t\n'\\><~|&;$*?#()`").find(ch) != std::string_view::npos) {
        ADD_FAILURE() << "reserved character '" << ch << "' outside quotes";
      }
      if (ch == '%') {
        EXPECT_TRUE(i + 1 < unescaped.size() && unescaped[i + 1] == '%') << "lone field code";
        // Skips the second percent sign, so "100%%" reads back as "100%".
        ++i;
      }
      current += ch;
      in_arg = true;
    }
  }
  EXPECT_FALSE(quoted) << "unterminated quote";
  // The last argument has no space after it to push it.
  if (in_arg) args.push_back(current);
  return args;
}

TEST(PlatformAutostart, QuotesArgumentsByTheDesktopEntryRules) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  // The expected strings carry C++ escaping on top of the file's own. For say "hi" the file holds
  // two backslashes before each inner quote: the string pass leaves one, and the argument pass
  // then drops it. A line break needs only the string escape, a backslash and an n.
  const Case cases[] = {
      {"plain", "plain"},
      {"--minimized", "--minimized"},
      {"/opt/Quill/bin/host", "/opt/Quill/bin/host"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"it's", "\"it's\""},
      {"say \"hi\"", "\"say \\\\\"hi\\\\\"\""},
      {"$HOME", "\"\\\\$HOME\""},
      {"`id`", "\"\\\\`id\\\\`\""},
      {"back\\slash", "\"back\\\\\\\\slash\""},
      {"100%", "100%%"},
      {"%u in quotes", "\"%%u in quotes\""},
      {"a;b", "\"a;b\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"tab\there", "\"tab\\there\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(quote_exec_argument(c.arg), c.quoted);
  }
}

TEST(PlatformAutostart, EveryArgumentSurvivesAReadersParsing) {
  std::string every_reserved;
  for (const char ch : std::string_view(" \t\n\"'\\><~|&;$*?#()`")) every_reserved += ch;
  const std::vector<std::string> args = {"/home/u/My Apps/quill barrow", "--flag=1", "", every_reserved,
                                         "\\\\server\\share", "%f", "%", "\"\"", "$(rm -rf ~)", "a\rb", "~"};
  // Arguments are joined by single spaces, as on a real Exec line, so a missing quote would show
  // up as a wrong split.
  std::string value;
  for (const auto& arg : args) value += (value.empty() ? "" : " ") + quote_exec_argument(arg);
  EXPECT_EQ(value.find('\n'), std::string::npos);  // the key stays on its line
  EXPECT_EQ(parse_exec(value), args);
}

class PlatformAutostartEntry : public ::testing::Test {
 protected:
  TempDir dir_;
  // Built from dir_, which therefore has to be declared first. The fixture does not create this
  // folder, so enable has to.
  stdfs::path autostart_dir_ = dir_ / "config" / "autostart";
};

TEST_F(PlatformAutostartEntry, EnableWritesTheEntryAndDisableRemovesIt) {
  // Both the program path and the second argument hold a space, so each must come out quoted as a
  // whole, while --minimized stays bare.
  Autostart autostart(autostart_dir_, "/opt/Quill Barrow/host", {"--minimized", "--profile=a b"});
  EXPECT_EQ(autostart.entry_path(), autostart_dir_ / "QuillBarrow-Host.desktop");
  EXPECT_FALSE(autostart.is_enabled());

  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(autostart.is_enabled());
  EXPECT_EQ(read_text(autostart.entry_path()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=QuillBarrow-Host\n"
            "Exec=\"/opt/Quill Barrow/host\" --minimized \"--profile=a b\"\n"
            "X-GNOME-Autostart-enabled=true\n"
            "Terminal=false\n");
  struct stat info {};
  ASSERT_EQ(::stat(autostart.entry_path().c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission and special bits, so a stray setuid
  // or sticky bit would fail too.
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_FALSE(stdfs::exists(autostart.entry_path()));
  EXPECT_TRUE(autostart.disable().ok());  // already gone is fine
}

TEST_F(PlatformAutostartEntry, EnableAgainReplacesTheEntry) {
  ASSERT_TRUE(Autostart(autostart_dir_, "/usr/bin/host", {"--old"}).enable().ok());
  ASSERT_TRUE(Autostart(autostart_dir_, "/usr/bin/host", {}).enable().ok());
  // The newlines on both sides pin the whole line: a leftover --old after the path would break the
  // match.
  EXPECT_NE(read_text(autostart_dir_ / "QuillBarrow-Host.desktop").find("\nExec=/usr/bin/host\n"), std::string::npos);
  // Nothing but the entry in the folder: no temporary file left behind.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(autostart_dir_), stdfs::directory_iterator()), 1);
}

TEST_F(PlatformAutostartEntry, ArgumentsWithANulAreRefused) {
  // The explicit length keeps the NUL and what follows it; from the bare literal the string would
  // end at "cut".
  Autostart autostart(autostart_dir_, "/usr/bin/host", {std::string("cut\0off", 7)});
  EXPECT_FALSE(autostart.enable().ok());
  EXPECT_FALSE(autostart.is_enabled());
}

TEST_F(PlatformAutostartEntry, DisableReportsAnEntryItCannotRemove) {
  // Removing a single path fails on a folder that has content, which forces the error without
  // touching permissions.
  write_text(autostart_dir_ / "QuillBarrow-Host.desktop" / "blocker", "x");  // a non-empty folder in its place
  Autostart autostart(autostart_dir_, "/usr/bin/host", {});
  EXPECT_FALSE(autostart.disable().ok());
}

}  // namespace
}  // namespace qbh::platform
