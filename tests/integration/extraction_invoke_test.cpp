// Extraction through the headless runner where only a real system shows the fault: a file system
// that fills up part-way (a small tmpfs, mounted in a mount namespace of the test's own so no one
// else sees it) and an ordinary user's rights over read-only folders (the runner and GNU tar run
// side by side as another user through setpriv). Both need root; skipped otherwise.
#include "fakes/fake_mariadb_archive.hpp"
#include "platform/peers.hpp"
#include "platform/process.hpp"
#include "platform/profile.hpp"
#include "support/mariadb_archive.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <set>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::read_text;
using testing::write_text;

constexpr auto kRunLimit = std::chrono::seconds(120);
const std::string kProgram = platform::profile::kFxServerProgram;

platform::CapturedRun run(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::SpawnOptions options;
  options.argv = std::move(argv);
  options.env_overrides = std::move(env);
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  auto ran = platform::run_captured(options, "", kRunLimit);
  EXPECT_TRUE(ran.ok()) << options.argv.front() << ": " << (ran.ok() ? "" : ran.error());
  return ran.ok() ? std::move(*ran) : platform::CapturedRun{};
}

void run_tool(std::vector<std::string> argv) {
  const auto ran = run(argv);
  ASSERT_TRUE(ran.status.success()) << argv.front() << " " << ran.status.describe() << "\n" << ran.stderr_text;
}

std::string extract_args(const stdfs::path& archive, const stdfs::path& dest) {
  return json{{"archivePath", archive.string()}, {"destDir", dest.string()}}.dump();
}

// ---- a full disk ----------------------------------------------------------------------------------

// In a mount namespace of its own: a tmpfs of size $3 over $1, the prepared files of $2 copied onto
// it, then the runner's one call ($4 and on), its answer line in $1.out/answer and its exit code in
// $1.out/status, and what the tmpfs holds afterwards copied out to $1.out/after.
constexpr const char* kOnASmallDisk = R"(set -e
disk=$1 prepared=$2 size=$3
shift 3
mount -t tmpfs -o "size=$size,mode=0755" qbh-small-disk "$disk"
cp -a "$prepared/." "$disk/"
set +e
"$@" > "$disk.out/answer" 2> "$disk.out/stderr"
echo $? > "$disk.out/status"
set -e
mkdir "$disk.out/after"
cp -a "$disk/." "$disk.out/after/"
)";

class OnASmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system in a private mount namespace needs root";
    stdfs::create_directories(disk());
    stdfs::create_directories(prepared());
    const auto probe = run({"unshare", "--mount", "--propagation", "private", "mount", "-t", "tmpfs", "-o", "size=1m",
                            "qbh-probe", disk().string()});
    if (!probe.status.success()) GTEST_SKIP() << "no tmpfs in a private mount namespace here: " << probe.stderr_text;
  }

  stdfs::path disk() const { return dir / "disk"; }
  stdfs::path prepared() const { return dir / "prepared"; }
  stdfs::path out() const { return dir / "disk.out"; }

  struct Outcome {
    json answer;
    std::string status;
    std::string stderr_text;
  };

  // The runner's call on a tmpfs of `size` bytes holding what `prepared()` holds.
  Outcome call(std::size_t size, const std::string& name, const std::string& args,
               std::vector<std::pair<std::string, std::string>> env = {}) {
    stdfs::remove_all(out());
    stdfs::create_directories(out());
    const auto ran = run({"unshare", "--mount", "--propagation", "private", "sh", "-c", kOnASmallDisk, "sh",
                          disk().string(), prepared().string(), std::to_string(size), QBH_INVOKE_PATH, name, args},
                         std::move(env));
    EXPECT_TRUE(ran.status.success()) << ran.status.describe() << "\n" << ran.stderr_text;
    Outcome outcome;
    if (stdfs::exists(out() / "answer")) outcome.answer = json::parse(read_text(out() / "answer"), nullptr, false);
    if (stdfs::exists(out() / "status")) outcome.status = read_text(out() / "status");
    if (stdfs::exists(out() / "stderr")) outcome.stderr_text = read_text(out() / "stderr");
    return outcome;
  }

  stdfs::path after() const { return out() / "after"; }

  testing::TempDir dir;
  testing::XdgSandbox xdg;
};

// 8 MiB of content on a 4 MiB disk: the archive itself (a few kilobytes) fits, its content does not.
// libarchive reports the failed write as a warning and extends the file to its size with a hole; a
// success then deleted the archive and left a build with a file of NUL bytes.
TEST_F(OnASmallDisk, AServerBuildThatDoesNotFitFailsAndChangesNothing) {
  const stdfs::path source = dir / "source";
  write_text(source / kProgram, "#!/bin/sh\n");
  write_text(source / "alpine" / "opt" / "cfx-server" / "fill.bin", std::string(8U * 1024U * 1024U, '\0'));
  write_text(source / "alpine" / "opt" / "cfx-server" / "next.txt", "after the filled disk");
  struct Kind {
    const char* name;
    std::vector<std::string> pack;
  };
  const stdfs::path packed = dir / "packed";
  stdfs::create_directories(packed);
  const std::vector<Kind> kinds = {
      {"fx.tar.xz", {"tar", "-cJf", (packed / "fx.tar.xz").string(), "-C", source.string(), "."}},
      {"fx.7z", {"7zz", "a", "-bd", "-snl", (packed / "fx.7z").string(), (source / ".").string()}},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    run_tool(kind.pack);
    if (HasFatalFailure()) return;
    stdfs::remove_all(prepared());
    stdfs::create_directories(prepared());
    stdfs::copy_file(packed / kind.name, prepared() / kind.name);
    write_text(prepared() / "servers" / "main" / kProgram, "#!/bin/sh\necho older build\n");
    write_text(prepared() / "servers" / "main" / "txData" / "default" / "config.json", "{}");

    const auto outcome =
        call(4U * 1024U * 1024U, "extract_7z", extract_args(disk() / kind.name, disk() / "servers" / "main"));
    ASSERT_TRUE(outcome.answer.contains("err")) << outcome.answer.dump() << "\n" << outcome.stderr_text;
    EXPECT_THAT(outcome.answer["err"].get<std::string>(), StartsWith("Failed to extract archive: "));
    EXPECT_THAT(outcome.answer["err"].get<std::string>(), HasSubstr("No space left on device"));
    EXPECT_EQ(outcome.status, "1\n") << "a failed command ends the runner with 1";
    EXPECT_EQ(testing::tree_snapshot(after()), testing::tree_snapshot(prepared()))
        << "the build, the archive and the disk are as they were, with no staging folder left";
  }
}

// The installation unpacks with the same extractor: the download fits, its content does not.
TEST_F(OnASmallDisk, AMariaDbInstallationThatDoesNotFitFailsAndKeepsTheArchive) {
  const std::string& archive = testing::mariadb_release_archive();
  testing::FakeMariaDbArchive host(archive);
  testing::ScopedEnv archive_url(platform::peers::kMariaDbArchiveUrlVariable, host.base_url());
  const stdfs::path data_home = disk() / "data";

  const auto outcome = call(archive.size() + 2U * 1024U * 1024U, "download_and_install_mariadb", "{}",
                            {{"XDG_DATA_HOME", data_home.string()}});
  ASSERT_TRUE(outcome.answer.contains("err")) << outcome.answer.dump() << "\n" << outcome.stderr_text;
  EXPECT_THAT(outcome.answer["err"].get<std::string>(), StartsWith("Failed to extract file: "));
  EXPECT_THAT(outcome.answer["err"].get<std::string>(), HasSubstr("No space left on device"));
  EXPECT_EQ(outcome.status, "1\n");
  EXPECT_EQ(host.archive_requests(), 1U);

  const stdfs::path mariadb = after() / "data" / "host.quillbarrow.desktop" / "mariadb";
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(mariadb)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names.count(platform::profile::kMariaDbInstallFolder), 0U) << "no half-installed folder";
  EXPECT_EQ(names.count(".extracted"), 0U);
  for (const auto& name : names) EXPECT_THAT(name, ::testing::Not(HasSubstr(".unpack-"))) << "no staging folder left";
  ASSERT_EQ(names.count(platform::profile::kMariaDbArchiveName), 1U) << "the archive is kept for another try";
  EXPECT_EQ(testing::sha256_hex(read_text(mariadb / platform::profile::kMariaDbArchiveName)), testing::sha256_hex(archive));
}

// ---- an ordinary user's rights --------------------------------------------------------------------

// nobody: a user without rights to anything of the test's but what it is handed.
constexpr uid_t kTestUser = 65534;

// Lets the test user own everything below `root`, links included.
void hand_over(const stdfs::path& root) {
  ASSERT_EQ(::lchown(root.c_str(), kTestUser, kTestUser), 0) << root;
  if (stdfs::is_symlink(root) || !stdfs::is_directory(root)) return;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kTestUser, kTestUser), 0) << entry.path();
  }
}

// `argv` as the test user, with no capability left and the umask that tar and the runner share.
platform::CapturedRun as_test_user(std::vector<std::string> argv, const testing::XdgSandbox& xdg) {
  const std::string user = std::to_string(kTestUser);
  std::vector<std::string> full = {"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "--",
                                   "sh", "-c", "umask 022 && exec \"$@\"", "sh"};
  full.insert(full.end(), argv.begin(), argv.end());
  return run(full, {{"HOME", xdg.root().string()}});
}

// A system root with the read-only folders of a real one and folders locked tighter still, some
// holding files: what tar as an ordinary user unpacks by making each folder writable until its
// entries are in, and giving it its mode after.
void make_locked_tree(const stdfs::path& root) {
  write_text(root / kProgram, "#!/bin/sh\n");
  stdfs::permissions(root / kProgram, stdfs::perms(0755));
  write_text(root / "alpine" / "etc" / "hostname", "alpine");
  stdfs::create_directories(root / "alpine" / "proc");
  stdfs::create_directories(root / "alpine" / "sys");
  write_text(root / "read-only" / "file", "in a 0500 folder");
  write_text(root / "read-only" / "sub" / "file", "in a 0555 folder in a 0500 one");
  write_text(root / "locked" / "secret", "in a 0000 folder");
  stdfs::permissions(root / "alpine" / "proc", stdfs::perms(0555));
  stdfs::permissions(root / "alpine" / "sys", stdfs::perms(0555));
  stdfs::permissions(root / "read-only" / "sub", stdfs::perms(0555));
  stdfs::permissions(root / "read-only", stdfs::perms(0500));
  stdfs::permissions(root / "locked", stdfs::perms(0000));
}

// An earlier installation the archive goes over: its Alpine root kept at 0700, a file of its own and
// an older file the archive replaces, and an empty read-only folder the archive also holds.
void lay_out_existing_tree(const stdfs::path& root) {
  write_text(root / "alpine" / "etc" / "hostname", "older");
  write_text(root / "alpine" / "kept", "kept");
  stdfs::create_directories(root / "alpine" / "proc");
  stdfs::permissions(root / "alpine" / "proc", stdfs::perms(0555));
  stdfs::permissions(root / "alpine", stdfs::perms(0700));
}

TEST(ExtractionAsAnOrdinaryUser, ReadOnlyFoldersEndAsGnuTarLeavesThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "running tar and the runner as another user needs root";
  testing::XdgSandbox xdg;
  testing::TempDir dir;
  const stdfs::path source = dir / "source";
  make_locked_tree(source);
  const stdfs::path packed = dir / "packed";
  stdfs::create_directories(packed);
  run_tool({"tar", "-cJf", (packed / "fx.tar.xz").string(), "-C", source.string(), "."});
  run_tool({"7zz", "a", "-bd", "-snl", (packed / "fx.7z").string(), (source / ".").string()});
  if (::testing::Test::HasFatalFailure()) return;
  hand_over(xdg.root());
  hand_over(dir.path());

  struct Case {
    const char* name;
    bool existing_tree;
  };
  int serial = 0;
  for (const Case test : {Case{"fresh", false}, Case{"over an existing tree", true}}) {
    for (const std::string archive_name : {"fx.tar.xz", "fx.7z"}) {
      SCOPED_TRACE(std::string(test.name) + ", " + archive_name);
      const stdfs::path work = dir / ("case" + std::to_string(serial++));
      const stdfs::path by_tar = work / "by-tar";
      const stdfs::path ours = work / "ours";
      for (const auto& dest : {by_tar, ours}) {
        stdfs::create_directories(dest);
        if (test.existing_tree) lay_out_existing_tree(dest);
      }
      stdfs::copy_file(packed / archive_name, work / archive_name, stdfs::copy_options::overwrite_existing);
      hand_over(work);

      const auto tar = as_test_user({"tar", "-xJf", (packed / "fx.tar.xz").string(), "-C", by_tar.string()}, xdg);
      ASSERT_TRUE(tar.status.success()) << tar.status.describe() << "\n" << tar.stderr_text;
      const auto invoked = as_test_user({QBH_INVOKE_PATH, "extract_7z", extract_args(work / archive_name, ours)}, xdg);
      EXPECT_EQ(invoked.stdout_text, "{\"ok\":null}\n") << invoked.stderr_text;
      EXPECT_TRUE(invoked.status.success()) << invoked.status.describe();
      EXPECT_EQ(testing::tree_snapshot(ours), testing::tree_snapshot(by_tar));
      EXPECT_EQ(testing::tree_modes(ours), testing::tree_modes(by_tar));

      // A new build over the one now in place, read-only folders with content and all. Here tar
      // stops at the first file it can't open; the runner ends with the same tree as before.
      if (test.existing_tree) continue;
      stdfs::copy_file(packed / archive_name, work / archive_name, stdfs::copy_options::overwrite_existing);
      hand_over(work / archive_name);
      const auto again = as_test_user({QBH_INVOKE_PATH, "extract_7z", extract_args(work / archive_name, ours)}, xdg);
      EXPECT_EQ(again.stdout_text, "{\"ok\":null}\n") << again.stderr_text;
      EXPECT_EQ(testing::tree_snapshot(ours), testing::tree_snapshot(by_tar));
      EXPECT_EQ(testing::tree_modes(ours), testing::tree_modes(by_tar));
    }
  }
}

}  // namespace
}  // namespace qbh
