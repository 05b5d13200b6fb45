/*
 * Checks how the framework block and its two secrets are written into server.cfg. Most tests put a
 * file in a temporary directory, run the sync and compare the whole text, so that lines the sync
 * should not touch are covered too. Inode numbers tell whether the file was replaced, and the
 * captured log shows what was reported. The last test goes through the app command instead of the
 * function, and checks that neither secret reaches the log.
 */
#include "commands/framework/framework_cfg.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace {

namespace stdfs = std::filesystem;
using qbh::testing::LogCapture;
using qbh::testing::read_text;
using qbh::testing::TempDir;
using qbh::testing::write_text;

const stdfs::path kFixtures = stdfs::path(QBH_FIXTURES_DIR) / "framework_cfg";
constexpr const char* kKey = "KEY";
constexpr const char* kRcon = "RCON";
// Drops the progress messages; the tests look at the log instead.
const qbh::fxserver::ProgressSink kQuiet = [](const std::string&) {};

// Serves as a write detector: a file replaced by a new one gets another inode, while an untouched
// file keeps its own. Gives 0 when stat fails, for instance on a missing file.
ino_t inode_of(const stdfs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// One fixture directory and the log lines its run must and must not produce.
struct BlockCase {
  const char* fixture;  // input.cfg, and expected.cfg unless the file must stay as it is
  std::vector<std::string> logged;
  std::vector<std::string> not_logged = {};
};

TEST(FrameworkCfg, BlockFixturesByteForByte) {
  const std::string disabled_spawn = "Disabled conflicting resource in server.cfg: spawnmanager";
  const std::string disabled_mode = "Disabled conflicting resource in server.cfg: basic-gamemode";
  const std::string with_disabled = "Updated server.cfg: disabled conflicting resources and added framework config";
  const std::string with_block = "Updated server.cfg with framework configuration";
  // Disabling a stock resource has its own summary line, which replaces the plain one, so "stock"
  // requires the first and forbids the second. "complete" is already up to date and forbids even
  // the bare word "Updated ". Refreshing one value must not report the other.
  const std::vector<BlockCase> cases = {
      {"stock", {disabled_spawn, disabled_mode, with_disabled}, {with_block}},
      {"complete", {}, {with_block, "Updated "}},
      {"new_rcon", {"Updated rcon_password in server.cfg"}, {"Updated quillbarrow_local_key", with_block}},
      {"new_key", {"Updated quillbarrow_local_key in server.cfg"}, {"Updated rcon_password"}},
      {"stock_resource_forms", {disabled_spawn, disabled_mode, with_disabled}},
      {"start_line_counts", {with_block}},
      {"names_in_comments", {with_block}, {"Updated quillbarrow_local_key", "Updated rcon_password"}},
      {"longer_names", {with_block, "Updated quillbarrow_local_key in server.cfg", "Updated rcon_password in server.cfg"}},
      {"no_final_newline", {with_block}},
      {"empty_file", {with_block}},
      {"crlf_refresh", {"Updated quillbarrow_local_key in server.cfg"}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    LogCapture log;
    // Made anew for each row, as is the log capture, so no row sees the lines or files of an
    // earlier one.
    TempDir server;
    const stdfs::path cfg = server / "server.cfg";
    const std::string input = read_text(kFixtures / c.fixture / "input.cfg");
    write_text(cfg, input);
    ::chmod(cfg.c_str(), 0640);
    const ino_t before = inode_of(cfg);
    // Whether expected.cfg exists decides the row: without it the input must survive byte for byte
    // and the file must not be written.
    const bool changes = stdfs::exists(kFixtures / c.fixture / "expected.cfg");

    const auto synced = qbh::framework::sync_framework_server_cfg(server.path().string(), kKey, kRcon, kQuiet);
    ASSERT_TRUE(synced.ok()) << synced.error();
    EXPECT_EQ(read_text(cfg), changes ? read_text(kFixtures / c.fixture / "expected.cfg") : input);
    EXPECT_EQ(inode_of(cfg) != before, changes) << "written only when something changed";
    // A replacement file would get default permissions unless they are carried over. The mode
    // matters because the file holds the key and the password.
    EXPECT_EQ(qbh::testing::mode_of(cfg), 0640U);
    for (const auto& line : c.logged) EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
    for (const auto& line : c.not_logged) EXPECT_FALSE(log.contains(line)) << line << "\n" << log.text();

    // A second run with the same values finds nothing to do.
    const ino_t after = inode_of(cfg);
    // The output has to be recognised as complete when read back; otherwise each start would
    // rewrite the file or add the block again.
    ASSERT_TRUE(qbh::framework::sync_framework_server_cfg(server.path().string(), kKey, kRcon, kQuiet).ok());
    EXPECT_EQ(inode_of(cfg), after);
  }
}

// A missing server.cfg is not an error for the sync: it succeeds, creates nothing and logs nothing
// about it.
TEST(FrameworkCfg, MissingFileStaysMissing) {
  LogCapture log;
  TempDir server;
  ASSERT_TRUE(qbh::framework::sync_framework_server_cfg(server.path().string(), kKey, kRcon, kQuiet).ok());
  EXPECT_FALSE(stdfs::exists(server / "server.cfg"));
  EXPECT_FALSE(stdfs::exists(server / "data"));
  EXPECT_FALSE(log.contains("server.cfg"));
}

// Values are written between double quotes without escaping, so a quote would end the value early
// and a newline would start a new command, as the third row tries to do with rcon_password.
TEST(FrameworkCfg, ValuesThatCannotSitBetweenQuotesAreRefused) {
  struct Case {
    std::string key;
    std::string rcon;
    const char* named;
  };
  const std::vector<Case> cases = {
      {"ab\"cd", kRcon, "API key"},
      {"ab\\cd", kRcon, "API key"},
      {kKey, "line\nrcon_password \"x", "RCON password"},
      {kKey, std::string("nul\0byte", 8), "RCON password"},
      {kKey, "tab\there", "RCON password"},
      {"del\x7f", kRcon, "API key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    TempDir server;
    const std::string input = "sv_maxclients 48\n";
    write_text(server / "server.cfg", input);
    const auto synced = qbh::framework::sync_framework_server_cfg(server.path().string(), c.key, c.rcon, kQuiet);
    ASSERT_FALSE(synced.ok());
    // The message tells which of the two values is at fault but does not repeat it.
    EXPECT_EQ(synced.error(), std::string("Failed to sync framework config: the ") + c.named +
                                  " holds a double quote, a backslash or a control character, which server.cfg cannot "
                                  "carry between double quotes");
    // The values must be checked before the first write, so a refusal leaves no half-updated file.
    EXPECT_EQ(read_text(server / "server.cfg"), input);
  }
  // Other text, non-ASCII included, goes in as it is.
  TempDir server;
  write_text(server / "server.cfg", "");
  ASSERT_TRUE(qbh::framework::sync_framework_server_cfg(server.path().string(), "k-é", "p'w", kQuiet).ok());
  EXPECT_THAT(read_text(server / "server.cfg"), ::testing::HasSubstr("set quillbarrow_local_key \"k-é\"\nrcon_password \"p'w\"\n"));
}

TEST(FrameworkCfg, UnreadableTextIsAnErrorAndTheFileStays) {
  TempDir server;
  // 0xff and 0xfe cannot occur in UTF-8. The sync gives up instead of replacing them, since
  // writing the text back would damage the host name.
  const std::string input = "sv_hostname \"\xff\xfe\"\n";
  write_text(server / "server.cfg", input);
  const auto synced = qbh::framework::sync_framework_server_cfg(server.path().string(), kKey, kRcon, kQuiet);
  ASSERT_FALSE(synced.ok());
  EXPECT_THAT(synced.error(), ::testing::StartsWith("Failed to read server.cfg: "));
  EXPECT_EQ(read_text(server / "server.cfg"), input);
}

TEST(FrameworkCfg, SetConvarMatchesTheWholeName) {
  TempDir dir;
  const stdfs::path cfg = dir / "server.cfg";
  // Three near matches: a longer name, an indented line and a comment. Only the indented one is
  // the convar itself; it loses its indent and gets "b", and the result ends without the final
  // newline.
  write_text(cfg, "set quillbarrow_local_key_old \"a\"\n  set quillbarrow_local_key \"a\"\n#set quillbarrow_local_key \"a\"\n");
  ASSERT_TRUE(qbh::framework::set_cfg_convar(cfg.string(), "quillbarrow_local_key", "b").ok());
  EXPECT_EQ(read_text(cfg), "set quillbarrow_local_key_old \"a\"\nset quillbarrow_local_key \"b\"\n#set quillbarrow_local_key \"a\"");
  const ino_t written = inode_of(cfg);
  ASSERT_TRUE(qbh::framework::set_cfg_convar(cfg.string(), "quillbarrow_local_key", "b").ok());
  // Setting the value it already has leaves the file alone.
  EXPECT_EQ(inode_of(cfg), written);
  // Unlike the sync, setting a single convar reports a missing file as an error.
  const auto missing = qbh::framework::set_cfg_convar((dir / "none.cfg").string(), "x", "y");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to read server.cfg: No such file or directory (os error 2)");
}

TEST(FrameworkCfg, CommandWritesTheBlockAndNeverLogsTheValues) {
  LogCapture log;
  qbh::testing::TestApp app;
  TempDir server;
  write_text(server / "server.cfg", "ensure spawnmanager\n");
  const std::string key(64, 'c');
  const std::string rcon(32, 'd');
  const auto synced = app.call("sync_framework_cfg", qbh::Json{{"serverPath", server.path().string()}, {"apiKey", key}, {"rconPassword", rcon}});
  ASSERT_TRUE(synced.ok()) << synced.error();
  EXPECT_EQ(*synced, qbh::Json(nullptr));
  EXPECT_THAT(read_text(server / "server.cfg"), ::testing::HasSubstr("set quillbarrow_local_key \"" + key + "\""));
  // The new password is "e" plus the old one, so the search for rcon in the log below would find
  // either of them.
  const auto changed = app.call("sync_framework_cfg", qbh::Json{{"serverPath", server.path().string()}, {"apiKey", key}, {"rconPassword", "e" + rcon}});
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_TRUE(log.contains("Updated rcon_password in server.cfg"));
  EXPECT_EQ(log.text().find(key), std::string::npos);
  EXPECT_EQ(log.text().find(rcon), std::string::npos);

  // C file functions stop at a NUL and would open a shorter path than the one given, so the
  // argument is refused by name before any file is touched.
  const auto nul = app.call("sync_framework_cfg", qbh::Json{{"serverPath", server.path().string() + std::string(1, '\0')}, {"apiKey", key}, {"rconPassword", rcon}});
  ASSERT_FALSE(nul.ok());
  EXPECT_THAT(nul.error(), ::testing::HasSubstr("invalid args `serverPath`"));
}

}  // namespace
