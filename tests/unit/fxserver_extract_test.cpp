/*
 * Runs the archive extraction end to end in temporary folders and checks the files, the printed
 * lines and the error text it leaves behind. Archives come either from the 7zz and tar programs or
 * from libarchive, entry by entry, when a test needs names or links those tools wouldn't store. A
 * test then extracts through captured_run and compares snapshots of whole trees, so a missing,
 * extra or changed file shows up. Success puts the build in place and deletes the archive; failure
 * must keep the archive and leave nothing half-written in the destination.
 */
#include "core/debug_quote.hpp"
#include "fxserver/executable.hpp"
#include "fxserver/extract.hpp"
#include "platform/process.hpp"
#include "platform/profile.hpp"
#include "support/fake_server_folder.hpp"
#include "support/file_size_limit.hpp"
#include "support/linux_build_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_text;
using ::testing::StartsWith;
using testing::write_text;

const std::string kProgram = platform::profile::kFxServerProgram;

// ---- archives made with the real tools ------------------------------------------------------------

void run_tool(const std::vector<std::string>& argv) {
  platform::SpawnOptions options;
  options.argv = argv;
  auto run = platform::run_captured(options, "", std::chrono::minutes(2));
  ASSERT_TRUE(run.ok()) << argv.front() << ": " << run.error();
  ASSERT_TRUE(run->status.success()) << argv.front() << " " << run->status.describe() << "\n" << run->stderr_text;
}

// Bytes full of x86 call and jump opcodes, where the BCJ filters rewrite addresses.
std::string machine_code_like(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t index = 0; index < size; ++index) {
    const std::size_t kind = index % 16;
    bytes[index] = kind == 0    ? '\xE8'
                   : kind == 8  ? '\xE9'
                   : kind == 12 ? '\x0F'
                                : static_cast<char>((index * 7919) >> 3);
  }
  return bytes;
}

// A server folder as the archive holds it: the program at the top, nested folders, an empty file
// and folder, non-ASCII names and a link inside the tree.
void make_server_tree(const stdfs::path& root) {
  stdfs::create_directories(root / "alpine" / "opt" / "cfx-server" / "citizen");
  stdfs::create_directories(root / "empty-folder");
  write_text(root / kProgram, "#!/bin/sh\nexec ./alpine/opt/cfx-server/FXServer \"$@\"\n");
  // The program needs its execute bit in the source tree, since the tests later check that this
  // bit survives packing and extraction.
  stdfs::permissions(root / kProgram, stdfs::perms(0755));
  write_text(root / "alpine" / "opt" / "cfx-server" / "FXServer", machine_code_like(300'000));
  std::string script;
  // The number cycles through 0 to 96, giving a long text that repeats itself and packs well,
  // unlike the short files around it.
  for (int line = 0; line < 4000; ++line) {
    script += "local value" + std::to_string(line % 97) + " = exports.citizen()\n";
  }
  write_text(root / "alpine" / "opt" / "cfx-server" / "citizen" / "init.lua", script);
  write_text(root / "alpine" / "empty.txt", "");
  write_text(root / "alpine" / "h\xC3\xA9llo w\xC3\xB6rld.txt", "unicode");
  // A relative target is resolved from the folder that holds the link. This one names its
  // neighbour, and the next climbs from alpine/opt/cfx-server up to alpine, where empty.txt lies.
  stdfs::create_symlink("FXServer", root / "alpine" / "opt" / "cfx-server" / "FXServer.link");
  stdfs::create_symlink("../../empty.txt", root / "alpine" / "opt" / "cfx-server" / "empty.link");
}

// Maps each entry's path to a text describing it, for instance "secret" to "file:keep", so
// comparing two maps compares two trees at once.
std::map<std::string, std::string> snapshot(const stdfs::path& root) { return testing::tree_snapshot(root); }

// Returns what the extraction printed and hands its outcome back through the last parameter.
// GoogleTest allows one stdout capture at a time, so the capture is opened and closed around this
// single call; tests that care only about the outcome drop the returned text.
std::string captured_run(const std::string& archive, const std::string& dest, Result<void>& result) {
  ::testing::internal::CaptureStdout();
  result = fxserver::extract_7z(archive, dest);
  return ::testing::internal::GetCapturedStdout();
}

// GoogleTest makes a new fixture object for each test, so no test sees the files of another.
class Extract : public ::testing::Test {
 protected:
  stdfs::path source() const { return dir / "source"; }
  // Two levels below the temporary folder, so that "../../outside" lands inside that folder, and
  // with a parent of its own where leftovers of a failed extraction can be spotted. The path is
  // only computed here; a test that needs the folder beforehand creates it.
  stdfs::path dest() const { return dir / "servers" / "main"; }
  testing::TempDir dir;
};

struct ArchiveKind {
  std::string name;
  std::vector<std::string> command;  // "@ARCHIVE", "@TREE" and "@CONTENTS" are filled in
};

TEST_F(Extract, EveryCoderAndTheLinuxFormatUnpackTheWholeTree) {
  make_server_tree(source());
  const auto expected = snapshot(source());
  // The rows vary the coder, the branch filter, solid packing and header compression, because each
  // takes a different path through the reader. The -snl switch makes 7zz store symbolic links as
  // links; without it the trees would differ after unpacking.
  const std::vector<ArchiveKind> kinds = {
      {"7z BCJ2 + LZMA2", {"7zz", "a", "-bd", "-snl", "-m0=BCJ2", "-m1=LZMA2", "@ARCHIVE", "@CONTENTS"}},
      {"7z BCJ2 + LZMA, plain headers",
       {"7zz", "a", "-bd", "-snl", "-m0=BCJ2", "-m1=LZMA", "-mhc=off", "@ARCHIVE", "@CONTENTS"}},
      {"7z BCJ + LZMA2", {"7zz", "a", "-bd", "-snl", "-m0=BCJ", "-m1=LZMA2", "@ARCHIVE", "@CONTENTS"}},
      {"7z LZMA, not solid", {"7zz", "a", "-bd", "-snl", "-m0=LZMA", "-ms=off", "@ARCHIVE", "@CONTENTS"}},
      {"7z LZMA2, compressed headers", {"7zz", "a", "-bd", "-snl", "-m0=LZMA2", "-mhc=on", "@ARCHIVE", "@CONTENTS"}},
      {"tar.xz", {"tar", "-cJf", "@ARCHIVE", "-C", "@TREE", "."}},
  };
  for (std::size_t index = 0; index < kinds.size(); ++index) {
    const auto& kind = kinds[index];
    SCOPED_TRACE(kind.name);
    // 7zz adds ".7z" to a name without an extension.
    const stdfs::path archive =
        dir / ("archive" + std::to_string(index) + (kind.command[0] == "tar" ? ".tar.xz" : ".7z"));
    // Each kind gets a destination of its own, so files from an earlier round can't hide one that
    // this archive failed to deliver.
    const stdfs::path target = dest() / std::to_string(index);
    // The table is constant, so the placeholders are filled in on a copy.
    std::vector<std::string> argv = kind.command;
    for (auto& arg : argv) {
      if (arg == "@ARCHIVE") arg = archive.string();
      if (arg == "@TREE") arg = source().string();
      if (arg == "@CONTENTS") arg = (source() / ".").string();  // the folder's entries at the archive's top
    }
    run_tool(argv);
    // A tool that failed has left no usable archive, and going on would only report the extraction
    // for it.
    if (::testing::Test::HasFatalFailure()) return;

    Result<void> result;
    const std::string output = captured_run(archive.string(), target.string(), result);
    ASSERT_TRUE(result.ok()) << result.error();
    // The whole output is compared, not just parts of it, so an added, lost or reordered line
    // fails the test.
    EXPECT_EQ(output, "[Extract] Archive: " + archive.string() + "\n[Extract] Destination: " + target.string() +
                          "\n[Extract] " + kProgram + " found at: \"" + (target / kProgram).string() + "\"\n");
    EXPECT_EQ(snapshot(target), expected);
    // The mask keeps only the owner's execute bit, so the other permission bits are free to
    // differ.
    EXPECT_EQ(stdfs::status(target / kProgram).permissions() & stdfs::perms::owner_exec, stdfs::perms::owner_exec);
    EXPECT_FALSE(stdfs::exists(archive)) << "the archive is deleted once the program is in place";
  }
}

// The real build's layout: run.sh at the top, an Alpine root with absolute and relative links, the
// program under alpine/opt/. Every link arrives as stored and the folder is a server folder.
TEST_F(Extract, TheLinuxBuildsLayoutArrivesWithItsLinksAsStored) {
  testing::lay_out_linux_build(source(), testing::fake_fxserver_program());
  const stdfs::path archive = dir / platform::profile::kArtifactArchiveName;
  testing::pack_tar_xz(source(), archive);
  Result<void> result;
  captured_run(archive.string(), dest().string(), result);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(snapshot(dest()), snapshot(source()));
  // Reading the link returns the stored text without following it, so the check holds whether or
  // not the machine has a /bin/busybox.
  EXPECT_EQ(stdfs::read_symlink(dest() / "alpine" / "bin" / "sh"), "/bin/busybox");
  EXPECT_EQ(stdfs::read_symlink(dest() / "alpine" / "opt" / "cfx-server" / "ld-musl-x86_64.so.1"),
            "../../lib/ld-musl-x86_64.so.1");
  // This read does follow the link: from alpine/opt/cfx-server two steps up lead to alpine, then
  // into lib, all within the destination. It shows that relative links still resolve once the tree
  // stands in its final place.
  EXPECT_EQ(read_text(dest() / "alpine" / "opt" / "cfx-server" / "ld-musl-x86_64.so.1"), "musl loader stand-in");
  EXPECT_EQ(stdfs::status(dest() / testing::linux_build::kProgramPath).permissions() & stdfs::perms::owner_exec,
            stdfs::perms::owner_exec);
  EXPECT_TRUE(fxserver::is_server_folder(dest()));
  EXPECT_FALSE(stdfs::exists(archive));
}

TEST_F(Extract, ExistingFilesAreReplaced) {
  make_server_tree(source());
  const stdfs::path archive = dir / "fx.tar.xz";
  run_tool({"tar", "-cJf", archive.string(), "-C", source().string(), "."});
  stdfs::create_directories(dest() / "alpine");
  // Both files exist in the archive too, with other content. The equal snapshots at the end show
  // that they were overwritten and that nothing else stayed behind.
  write_text(dest() / kProgram, "an older program");
  write_text(dest() / "alpine" / "empty.txt", "not empty any more");
  Result<void> result;
  captured_run(archive.string(), dest().string(), result);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(snapshot(dest()), snapshot(source()));
}

TEST_F(Extract, ContentInAnExtraTopFolderIsReportedWithTheListing) {
  // The tree sits one level deeper here, so every entry unpacks without trouble and only the final
  // look for the program at the top fails. That failure comes after the files are in place, which
  // is why the extracted folder remains along with the archive.
  make_server_tree(source() / "server");
  const stdfs::path archive = dir / "wrapped.7z";
  run_tool({"7zz", "a", "-bd", "-snl", "-m0=BCJ2", "-m1=LZMA2", archive.string(), (source() / ".").string()});
  Result<void> result;
  const std::string output = captured_run(archive.string(), dest().string(), result);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            kProgram + " not found after extraction. Check if the archive extracted correctly to: " + dest().string());
  EXPECT_THAT(output, HasSubstr("\n[Extract] Contents of " + dest().string() + ": [\"server\"]\n"));
  EXPECT_TRUE(stdfs::exists(archive)) << "the archive stays when the program is missing";
  EXPECT_TRUE(stdfs::exists(dest() / "server" / kProgram));
}

TEST_F(Extract, ListingShowsAtMostTenNames) {
  stdfs::create_directories(source());
  write_text(source() / "readme.txt", "no program here");
  const stdfs::path archive = dir / "fx.tar.xz";
  run_tool({"tar", "-cJf", archive.string(), "-C", source().string(), "."});
  std::set<std::string> present = {"readme.txt"};
  stdfs::create_directories(dest());
  // With readme.txt from the archive this makes 25 names, well over the limit. They are written
  // before the extraction, which adds to the folder without clearing it.
  for (int index = 0; index < 24; ++index) {
    const std::string name = "entry" + std::to_string(index);
    write_text(dest() / name, "x");
    present.insert(name);
  }
  Result<void> result;
  const std::string output = captured_run(archive.string(), dest().string(), result);
  ASSERT_FALSE(result.ok());
  const std::string prefix = "[Extract] Contents of " + dest().string() + ": [";
  const auto start = output.find(prefix);
  ASSERT_NE(start, std::string::npos) << output;
  // Cuts out the text between the opening bracket and the first bracket followed by a line break,
  // leaving only the quoted names.
  const std::string list = output.substr(start + prefix.size(), output.find("]\n", start) - start - prefix.size());
  std::vector<std::string> names;
  // Walks from quote to quote. For a list such as "a", "b" the first name lies between positions 0
  // and 2, the search resumes at 3, and the next opening quote is at 5. When no opening quote is
  // left, adding 1 to npos wraps to 0, so the second search is harmless and its result is dropped
  // by the break.
  for (std::size_t at = 0; at < list.size();) {
    const auto open = list.find('"', at);
    const auto close = list.find('"', open + 1);
    if (open == std::string::npos) break;
    names.push_back(list.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  ASSERT_EQ(names.size(), fxserver::kListedNames) << list;
  // Which names are listed depends on the order of the file system, so each one is only checked to
  // be a real entry, and the line below checks that none appears twice.
  for (const auto& name : names) EXPECT_EQ(present.count(name), 1U) << name;
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST_F(Extract, UnreadableArchivesFailWithTheReadersMessage) {
  make_server_tree(source());
  const stdfs::path good = dir / "good.7z";
  run_tool({"7zz", "a", "-bd", "-m0=BCJ2", "-m1=LZMA2", good.string(), (source() / ".").string()});
  std::string bytes = read_text(good);
  // Damaged packed data: the stream no longer decodes or its checksums fail.
  std::string damaged = bytes;
  // Inverts one byte in every 997 of the first half, at 64, 1061, 2058 and so on. The start lies
  // beyond the 32-byte header at the front, so the file is still recognised as 7z and fails later,
  // in its data.
  for (std::size_t at = 64; at < damaged.size() / 2; at += 997) damaged[at] = static_cast<char>(~damaged[at]);
  write_text(dir / "damaged.7z", damaged);
  // A 7z file keeps its list of entries at the end, so half of it has lost the part that says what
  // is inside.
  write_text(dir / "truncated.7z", bytes.substr(0, bytes.size() / 2));
  write_text(dir / "page.html", "<!DOCTYPE html><html><body>rate limited</body></html>");
  write_text(dir / "empty.7z", "");

  for (const std::string name : {"missing.7z", "damaged.7z", "truncated.7z", "page.html"}) {
    SCOPED_TRACE(name);
    const stdfs::path target = dest() / name;
    Result<void> result;
    captured_run((dir / name).string(), target.string(), result);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), StartsWith("Failed to extract archive: "));
    EXPECT_TRUE(stdfs::is_directory(target)) << "the destination is created first";
    if (name != "missing.7z") {
      EXPECT_TRUE(stdfs::exists(dir / name)) << "a failed archive stays";
    }
  }
}

TEST_F(Extract, DestinationThatCannotBeCreatedFails) {
  write_text(dir / "file", "x");
  Result<void> result;
  // The parent is a regular file, so no folder can be made below it. The archive doesn't exist
  // either, yet the error speaks of the destination: that step comes first.
  captured_run((dir / "fx.tar.xz").string(), (dir / "file" / "server").string(), result);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), StartsWith("Failed to create destination directory: "));
}

// ---- hostile archives, written entry by entry ----------------------------------------------------

enum class Kind { file, folder, symlink, hardlink, fifo };

struct Entry {
  std::string name;
  Kind kind = Kind::file;
  std::string data;  // the content, or a link's target
};

enum class Format { tar_xz, seven_zip };

// These deleters free the libarchive handles on every way out of craft, including the early return
// of a failed ASSERT.
struct ArchiveWriterDeleter {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryDeleter {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// Names are stored exactly as given: this is how a hostile archive looks, not how tools write them.
void craft(const stdfs::path& path, Format format, const std::vector<Entry>& entries) {
  std::unique_ptr<archive, ArchiveWriterDeleter> writer(archive_write_new());
  if (format == Format::tar_xz) {
    ASSERT_EQ(archive_write_set_format_pax_restricted(writer.get()), ARCHIVE_OK);
    ASSERT_EQ(archive_write_add_filter_xz(writer.get()), ARCHIVE_OK);
  } else {
    ASSERT_EQ(archive_write_set_format_7zip(writer.get()), ARCHIVE_OK);
  }
  ASSERT_EQ(archive_write_open_filename(writer.get(), path.c_str()), ARCHIVE_OK) << archive_error_string(writer.get());
  for (const auto& item : entries) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    archive_entry_set_perm(entry.get(), 0644);
    switch (item.kind) {
      case Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The size must be known before the header is written, because it is part of the header
        // and limits how much data the entry accepts.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.data.size()));
        break;
      case Kind::folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        // Replaces the 0644 set above: without the execute bit an ordinary user couldn't enter the
        // folder.
        archive_entry_set_perm(entry.get(), 0755);
        break;
      case Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.data.c_str());
        break;
      case Kind::hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // A hard link has no file type of its own; it is a regular entry that names another path
        // and carries no data.
        archive_entry_set_hardlink(entry.get(), item.data.c_str());
        break;
      case Kind::fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    // libarchive's codes fall as things get worse, so this accepts both OK and a warning, but not
    // a failed or fatal result.
    ASSERT_GE(archive_write_header(writer.get(), entry.get()), ARCHIVE_WARN) << archive_error_string(writer.get());
    // For links the data field holds the target, which is already in the header, so only files
    // write it as content.
    if (item.kind == Kind::file && !item.data.empty()) {
      ASSERT_EQ(archive_write_data(writer.get(), item.data.data(), item.data.size()),
                static_cast<la_ssize_t>(item.data.size()));
    }
  }
  // Closing writes the end of the archive and can still fail. It is called here because the
  // deleter would discard that error.
  ASSERT_EQ(archive_write_close(writer.get()), ARCHIVE_OK) << archive_error_string(writer.get());
}

struct HostileCase {
  std::string name;
  std::vector<Entry> entries;
  std::string refusal;  // part of the error text
  // A case runs in both formats unless it narrows the list, as the hard link and pipe cases do by
  // asking for tar alone.
  std::vector<Format> formats = {Format::tar_xz, Format::seven_zip};
};

TEST_F(Extract, NothingIsWrittenOutsideTheDestination) {
  // The destination is dir/servers/main; "outside" is dir/outside, two levels up.
  const stdfs::path outside = dir / "outside";
  stdfs::create_directories(outside);
  write_text(outside / "secret", "keep");
  const std::string outside_abs = outside.string();
  // Comes first in each case, so a refusal can't be mistaken for the separate error about a
  // missing program.
  const Entry program{kProgram, Kind::file, "#!/bin/sh\n"};
  // The climbing names are chosen to hit the real folder: from dir/servers/main, "../../outside/x"
  // is dir/outside/x, and "a/../../../outside/x" leads to the same place because its first ".."
  // only undoes "a". If a check were missing, the file would land where the test looks for it.
  const std::vector<HostileCase> cases = {
      {"parent segment", {program, {"../../outside/x", Kind::file, "owned"}}, "paths with \"..\" are not extracted"},
      {"parent segment inside a path", {program, {"a/../../../outside/x", Kind::file, "owned"}}, "\"..\""},
      {"absolute name", {program, {outside_abs + "/x", Kind::file, "owned"}}, "absolute paths are not extracted"},
      // Links are made as stored; nothing is then written through them.
      {"file through a link climbing out",
       {program, {"link", Kind::symlink, "../../outside"}, {"link/x", Kind::file, "owned"}},
       "link/x: \"link\" is a symbolic link; nothing is written through it"},
      {"file through an absolute link",
       {program, {"link", Kind::symlink, outside_abs}, {"link/x", Kind::file, "owned"}},
       "link/x: \"link\" is a symbolic link; nothing is written through it"},
      {"folder through a link",
       {program, {"a/link", Kind::symlink, outside_abs}, {"a/link/sub/", Kind::folder, ""}},
       "a/link/sub/: \"a/link\" is a symbolic link; nothing is written through it"},
      {"hard link through a link",
       {program, {"link", Kind::symlink, outside_abs}, {"h", Kind::hardlink, "link/secret"}},
       "h: hard link target \"link/secret\" is reached through the symbolic link \"link\"",
       {Format::tar_xz}},
      // Entries that name the destination itself would replace it.
      {"file named .", {program, {".", Kind::file, "owned"}}, ".: entries naming the destination itself are not extracted"},
      {"link named . to a sibling",
       {program, {".", Kind::symlink, "../../outside"}},
       ".: entries naming the destination itself are not extracted"},
      {"link named ./", {program, {"./", Kind::symlink, outside_abs}}, "entries naming the destination itself"},
      {"hard link named .",
       {program, {".", Kind::hardlink, kProgram}},
       "entries naming the destination itself",
       {Format::tar_xz}},
      {"hard link to the destination",
       {program, {"h", Kind::hardlink, "./"}},
       "hard link target \"./\" points outside the destination",
       {Format::tar_xz}},
      {"hard link out", {program, {"h", Kind::hardlink, "../../outside/secret"}}, "hard link target", {Format::tar_xz}},
      {"hard link to an absolute path",
       {program, {"h", Kind::hardlink, outside_abs + "/secret"}},
       "hard link target",
       {Format::tar_xz}},
      {"named pipe",
       {program, {"pipe", Kind::fifo, ""}},
       "devices, pipes and sockets are not extracted",
       {Format::tar_xz}},
  };
  int serial = 0;
  for (const auto& test : cases) {
    for (const Format format : test.formats) {
      SCOPED_TRACE(test.name + (format == Format::tar_xz ? " (tar.xz)" : " (7z)"));
      // The name carries no extension, so the format has to be recognised from the content.
      const stdfs::path archive = dir / ("hostile" + std::to_string(serial++));
      craft(archive, format, test.entries);
      if (::testing::Test::HasFatalFailure()) return;
      Result<void> result;
      captured_run(archive.string(), dest().string(), result);
      ASSERT_FALSE(result.ok());
      EXPECT_THAT(result.error(), StartsWith("Failed to extract archive: "));
      EXPECT_THAT(result.error(), HasSubstr(test.refusal));
      // Comparing the whole folder catches a new file beside "secret" as well as a change to it.
      EXPECT_EQ(snapshot(outside), (std::map<std::string, std::string>{{"secret", "file:keep"}}));
      EXPECT_EQ(read_text(outside / "secret"), "keep");
      EXPECT_TRUE(stdfs::exists(archive)) << "a refused archive stays";
      // Clears what this round may have left, so the next case starts without a destination. Links
      // are removed themselves, not followed.
      stdfs::remove_all(dest());
    }
  }
}

TEST_F(Extract, LinksAlreadyInTheDestinationAreReplacedNotFollowed) {
  const stdfs::path outside = dir / "outside";
  stdfs::create_directories(outside);
  stdfs::create_directories(dest());
  stdfs::create_directory_symlink(outside, dest() / "alpine");
  // Points at a file that doesn't exist yet, so writing through the link would create it. The
  // check that the outside folder is still empty covers this link and the folder link above.
  stdfs::create_symlink(outside / "program", dest() / kProgram);
  const stdfs::path archive = dir / "fx.tar.xz";
  craft(archive, Format::tar_xz, {{kProgram, Kind::file, "#!/bin/sh\n"}, {"alpine/x", Kind::file, "inside"}});
  Result<void> result;
  captured_run(archive.string(), dest().string(), result);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(stdfs::is_empty(outside)) << "nothing was written through the links";
  EXPECT_FALSE(stdfs::is_symlink(dest() / "alpine"));
  EXPECT_EQ(read_text(dest() / "alpine" / "x"), "inside");
  EXPECT_FALSE(stdfs::is_symlink(dest() / kProgram));
  EXPECT_EQ(read_text(dest() / kProgram), "#!/bin/sh\n");
}

// A Linux build's links as its archive stores them: absolute ones into its own system root, relative
// ones that climb, links to folders. A later entry in a link's place replaces the link.
TEST_F(Extract, LinksAreCreatedAsStoredAndCleanNamesExtracted) {
  const stdfs::path outside = dir / "outside";
  stdfs::create_directories(outside);
  write_text(outside / "secret", "keep");
  const stdfs::path archive = dir / "fx.tar.xz";
  // The link a/b/up climbs two levels to the destination and reaches lib/libc.so.1. The link
  // a/b/far climbs four, through a, main and servers up to the temporary folder, and so names the
  // file outside; it is stored all the same, because a link alone writes nothing.
  craft(archive, Format::tar_xz,
        {{"./", Kind::folder, ""},
         {".", Kind::folder, ""},
         {"./" + kProgram, Kind::file, "#!/bin/sh\n"},
         {"lib/libc.so.1", Kind::file, "elf"},
         {"a/b/up", Kind::symlink, "../../lib/libc.so.1"},
         {"lib/libc.so", Kind::symlink, "libc.so.1"},
         {"lib//copy", Kind::hardlink, "lib/libc.so.1"},
         {"bin/sh", Kind::symlink, "/bin/busybox"},
         {"a/b/far", Kind::symlink, "../../../../outside/secret"},
         {"lib64", Kind::symlink, "lib"},
         {"replaced", Kind::symlink, (outside / "secret").string()},
         {"replaced", Kind::file, "a file now"}});
  Result<void> result;
  captured_run(archive.string(), dest().string(), result);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(read_text(dest() / "a" / "b" / "up"), "elf");
  EXPECT_EQ(stdfs::read_symlink(dest() / "lib" / "libc.so"), "libc.so.1");
  // The name "lib//copy" is reduced to lib/copy, and a count of 2 proves that it shares its data
  // with lib/libc.so.1 and is no separate copy.
  EXPECT_EQ(stdfs::hard_link_count(dest() / "lib" / "copy"), 2U);
  EXPECT_EQ(stdfs::read_symlink(dest() / "bin" / "sh"), "/bin/busybox");
  EXPECT_EQ(stdfs::read_symlink(dest() / "a" / "b" / "far"), "../../../../outside/secret");
  EXPECT_EQ(stdfs::read_symlink(dest() / "lib64"), "lib");
  // The earlier entry of this name was a link to the outside file. Had the later one been written
  // through it, "secret" would now hold its text.
  EXPECT_FALSE(stdfs::is_symlink(dest() / "replaced"));
  EXPECT_EQ(read_text(dest() / "replaced"), "a file now");
  EXPECT_EQ(read_text(outside / "secret"), "keep");
  EXPECT_TRUE(stdfs::is_directory(dest())) << "the \".\" folder entries left the destination a folder";
}

// ---- a failed extraction changes nothing ----------------------------------------------------------

// Entries besides the destination's parent's own: the staging folder must be gone.
std::set<std::string> names_in(const stdfs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST_F(Extract, AFailedExtractionLeavesTheDestinationAsItWas) {
  // run.sh first, then a program whose data is cut off: the reader fails part-way through it.
  const std::string program = machine_code_like(3'000'000);
  const stdfs::path whole = dir / "whole.tar.xz";
  craft(whole, Format::tar_xz, {{kProgram, Kind::file, "#!/bin/sh\n"},
                                {"alpine/opt/cfx-server/FXServer", Kind::file, program},
                                {"alpine/opt/cfx-server/citizen/x.lua", Kind::file, "x"}});
  const std::string bytes = read_text(whole);
  const stdfs::path truncated = dir / "fx.tar.xz";
  write_text(truncated, bytes.substr(0, bytes.size() * 2 / 3));
  // A file where the destination already holds a folder with content: refused before anything moves.
  const stdfs::path conflicting = dir / "conflict.tar.xz";
  // Clashes with the txData folder that the older build below holds. Replacing that folder by a
  // file would destroy its content, so the extraction has to refuse.
  craft(conflicting, Format::tar_xz, {{kProgram, Kind::file, "#!/bin/sh\n"}, {"txData", Kind::file, "x"}});

  struct Case {
    std::string name;
    stdfs::path archive;
    bool older_build;  // the destination already holds a server
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"cut short, fresh folder", truncated, false, "Failed to extract archive: "},
      {"cut short, over an older build", truncated, true, "Failed to extract archive: "},
      {"file over a folder with content", conflicting, true,
       "Failed to extract archive: txData: the destination holds a folder with content where the archive has a file"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case starts from an empty destination, filled again when an older build is wanted, and
    // the snapshot is taken only after that.
    stdfs::remove_all(dest());
    stdfs::create_directories(dest());
    if (test.older_build) {
      write_text(dest() / kProgram, "#!/bin/sh\necho older build\n");
      write_text(dest() / "alpine" / "opt" / "cfx-server" / "FXServer", "older program");
      write_text(dest() / "txData" / "default" / "config.json", "{}");
    }
    const auto before = snapshot(dest());
    Result<void> result;
    captured_run(test.archive.string(), dest().string(), result);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), StartsWith(test.error_start));
    EXPECT_EQ(snapshot(dest()), before);
    // The launcher is the first entry and complete in the archive, so unpacking straight into the
    // destination would leave a fresh folder that passes for a server.
    EXPECT_EQ(fxserver::is_server_folder(dest()), test.older_build) << "no half-written build looks like a server";
    EXPECT_EQ(names_in(dest().parent_path()), std::set<std::string>{"main"}) << "the staging folder is gone";
    EXPECT_TRUE(stdfs::exists(test.archive));
  }
}

// The decoding runs megabytes ahead of the file writing: a write that fails early must stop it, not
// leave it blocked on the full hand-over with the rest of the archive still to come.
TEST_F(Extract, AnEarlyWriteFailureStopsTheDecodingAhead) {
  const std::string too_long(300, 'n');  // no file system takes a name this long
  std::vector<Entry> entries = {{kProgram, Kind::file, "#!/bin/sh\n"}, {"alpine/" + too_long, Kind::file, "x"}};
  // Eight files of 4,000,000 bytes follow the entry that can't be written, 32,000,000 bytes in
  // all, so that the decoder still has plenty to deliver when the writer gives up. A decoder left
  // waiting would show up as a test that never ends.
  for (char fill = 'a'; fill < 'a' + 8; ++fill) {
    entries.push_back({std::string("alpine/big-") + fill, Kind::file, std::string(4'000'000, fill)});
  }
  const stdfs::path archive = dir / "fx.tar.xz";
  craft(archive, Format::tar_xz, entries);
  stdfs::create_directories(dest());
  Result<void> result;
  captured_run(archive.string(), dest().string(), result);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), StartsWith("Failed to extract archive: alpine/" + too_long + ": "));
  EXPECT_TRUE(snapshot(dest()).empty());
  EXPECT_EQ(names_in(dest().parent_path()), std::set<std::string>{"main"}) << "the staging folder is gone";
}

// A write the disk refuses part-way (here past the file size limit; a full disk refuses the same
// way) is a mere warning to libarchive: it must fail the extraction, with nothing of it in the
// destination and the archive kept for another try.
TEST_F(Extract, AWriteTheDiskRefusesFailsTheExtraction) {
  constexpr std::size_t kLimit = 2U * 1024U * 1024U;
  // The launcher fits under the 2 MiB limit and the 3 MiB file breaks it. The small file after it
  // would fit again, so a later success must not cover up the earlier failure.
  const std::vector<Entry> entries = {{kProgram, Kind::file, "#!/bin/sh\n"},
                                      {"fill.bin", Kind::file, std::string(3U * 1024U * 1024U, 'f')},
                                      {"next.txt", Kind::file, "after the filled disk"}};
  for (const Format format : {Format::tar_xz, Format::seven_zip}) {
    for (const bool older_build : {false, true}) {
      SCOPED_TRACE(std::string(format == Format::tar_xz ? "tar.xz" : "7z") + (older_build ? ", over an older build" : ""));
      const stdfs::path archive = dir / (format == Format::tar_xz ? "fx.tar.xz" : "fx.7z");
      craft(archive, format, entries);
      if (::testing::Test::HasFatalFailure()) return;
      const std::string archive_bytes = read_text(archive);
      stdfs::remove_all(dest());
      stdfs::create_directories(dest());
      if (older_build) {
        write_text(dest() / kProgram, "#!/bin/sh\necho older build\n");
        write_text(dest() / "txData" / "default" / "config.json", "{}");
      }
      const auto before = snapshot(dest());
      Result<void> result;
      {
        // The limit lasts for this block only, so that crafting the archive and the checks
        // afterwards aren't held to it. If it weren't active, the extraction would simply succeed
        // and the test would blame the wrong thing, hence the assertion.
        const testing::ScopedFileSizeLimit limit(kLimit);
        ASSERT_TRUE(limit.active());
        captured_run(archive.string(), dest().string(), result);
      }
      ASSERT_FALSE(result.ok()) << "a file cut short was reported as extracted";
      EXPECT_THAT(result.error(), StartsWith("Failed to extract archive: fill.bin: "));
      EXPECT_THAT(result.error(), HasSubstr("File too large"));
      // Taken with the older build present, this shows that neither the launcher nor the data
      // folder was touched, although the archive's own launcher had been unpacked without error.
      EXPECT_EQ(snapshot(dest()), before);
      EXPECT_EQ(names_in(dest().parent_path()), std::set<std::string>{"main"}) << "the staging folder is gone";
      EXPECT_EQ(read_text(archive), archive_bytes) << "the archive stays as it was";
    }
  }
}

// ---- the listing helper and quoting ---------------------------------------------------------------

// The archive saved inside the folder it fills, as the set-up flow may do: it goes once the build is
// in place, unless an entry of the same name now stands at its path.
TEST_F(Extract, AnEntryAtTheArchivesOwnPathStaysAndOnlyTheArchiveGoes) {
  const std::string name = "server-build.archive";
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    // The text expected at the archive's path afterwards; none means that nothing may be left
    // there.
    std::optional<std::string> left_at_archive_path;
  };
  const std::vector<Case> cases = {
      {"an entry of the archive's name", {{kProgram, Kind::file, "#!/bin/sh\n"}, {name, Kind::file, "the entry"}},
       "the entry"},
      {"no such entry", {{kProgram, Kind::file, "#!/bin/sh\n"}, {"other", Kind::file, "x"}}, std::nullopt},
  };
  int round = 0;
  for (const auto& test : cases) {
    for (const Format format : {Format::tar_xz, Format::seven_zip}) {
      SCOPED_TRACE(std::string(test.what) + (format == Format::tar_xz ? ", tar.xz" : ", 7z"));
      // A new folder for each round, holding the archive itself. In the first case an entry takes
      // over the archive's path, so deleting by path alone would remove a file of the new build.
      const stdfs::path folder = dest() / std::to_string(round++);
      stdfs::create_directories(folder);
      const stdfs::path archive = folder / name;
      craft(archive, format, test.entries);
      if (::testing::Test::HasFatalFailure()) return;
      Result<void> result;
      captured_run(archive.string(), folder.string(), result);
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(read_text(folder / kProgram), "#!/bin/sh\n");
      if (test.left_at_archive_path) {
        ASSERT_TRUE(stdfs::exists(archive));
        EXPECT_EQ(read_text(archive), *test.left_at_archive_path);
      } else {
        EXPECT_FALSE(stdfs::exists(archive));
      }
    }
  }
}

TEST(ExtractListing, ReadableNamesUpToTheLimitWithLossyUtf8) {
  testing::TempDir dir;
  write_text(dir / "plain", "");
  write_text(dir / "bad\xFFname", "");
  auto names = fxserver::list_dir_names(dir.path(), 10);
  ASSERT_TRUE(names.ok()) << names.error();
  // The listing follows the order of the file system, so it is sorted before the comparison.
  std::sort(names->begin(), names->end());
  // The byte 0xFF can't occur in UTF-8 and comes back as the replacement character U+FFFD, which
  // is EF BF BD in UTF-8; the letters around it are kept.
  EXPECT_EQ(*names, (std::vector<std::string>{"bad\xEF\xBF\xBDname", "plain"}));
  names = fxserver::list_dir_names(dir.path(), 1);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->size(), 1U);
  // A folder that can't be listed gives an error and not an empty list, so a caller can tell the
  // two apart.
  EXPECT_FALSE(fxserver::list_dir_names(dir / "missing", 10).ok());
}

TEST(ExtractListing, QuotingEscapesLikeTheProgramsOtherPathLines) {
  EXPECT_EQ(debug_quoted("/srv/main/run.sh"), "\"/srv/main/run.sh\"");
  EXPECT_EQ(debug_quoted("C:\\srv\\run"), "\"C:\\\\srv\\\\run\"");
  EXPECT_EQ(debug_quoted("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\"");
  EXPECT_EQ(debug_quoted("bell\x07"), "\"bell\\u{7}\"");
}

}  // namespace
}  // namespace qbh
