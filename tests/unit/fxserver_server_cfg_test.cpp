/*
 * Checks how a server.cfg is found, edited and left alone, and how the two commands wrap that
 * work. Most tests build a folder tree in a TempDir, pass a Transcript as the progress sink, then
 * compare the returned result, the text on disk and the reported lines. Where nothing may be
 * written, a FileStamp taken before the call is compared with one taken after, so even a rewrite
 * with identical bytes shows up. The fixture table takes its input and expected texts from folders
 * on disk, while the search and command tests share their set-up through two fixture classes.
 */
#include "commands/fxserver/server_cfg_commands.hpp"
#include "fxserver/server_cfg.hpp"

#include "command_layer/command_table.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace qbh {
namespace {

using namespace std::string_literals;

namespace stdfs = std::filesystem;
using fxserver::locate_server_cfg;
using fxserver::sync_server_cfg;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Holds one folder for each fixture name. The build has to point QBH_FIXTURES_DIR at the fixtures,
// or the fixture lookups find nothing.
const stdfs::path kFixtures = stdfs::path(QBH_FIXTURES_DIR) / "server_cfg";
const std::string kRelay = "203.0.113.7";
// Repeats the address in kRelay together with the quotes written to the file, so both constants
// must change together.
const std::string kRelayLine = "sv_listingIpOverride \"203.0.113.7\"";

// Collects the progress lines instead of printing them.
struct Transcript {
  // Lines stay in the order they arrived and pile up over several calls. A test that searches
  // twice clears them when a line from the first run could satisfy a later check.
  std::vector<std::string> lines;
  // The returned function keeps a pointer to this Transcript, so the Transcript must outlive it.
  // Passing Transcript().sink() as an argument is fine, because the temporary lives until the
  // whole call expression ends.
  fxserver::ProgressSink sink() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
  // Matches a whole line exactly, so an expected message must include its prefix and all its
  // values.
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  // Used as the message of a failed check, to show what was really reported.
  std::string joined() const {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
  }
};

// What identifies one version of a file on disk: a rewrite changes the inode, a touch the time.
struct FileStamp {
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  // Compares both fields. The optional that stamp() returns compares through this too, and two
  // empty optionals are equal, so a file absent both before and after counts as unchanged.
  bool operator==(const FileStamp&) const = default;
};

// Gives nothing when stat fails, which is how a file that does not exist yet is represented. stat
// follows links, so for a link the stamp describes its target.
std::optional<FileStamp> stamp(const stdfs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  // Joins seconds and nanoseconds into one number: 2 s and 5 ns become 2000000005. Widening the
  // seconds first keeps the multiplication in 64 bits.
  return FileStamp{info.st_ino, std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Returns nothing for an absent file, which keeps it apart from an empty one. Callers that
// dereference the result directly depend on that fixture being there.
std::optional<std::string> fixture(const std::string& name, const char* file) {
  const stdfs::path path = kFixtures / name / file;
  if (!stdfs::exists(path)) return std::nullopt;
  return read_text(path);
}

// Writes a txAdmin profile's config.json under `tx_data`.
void write_profile(const stdfs::path& tx_data, const std::string& profile, const Json& server) {
  // The settings go under the "server" key, where the search looks for dataPath and cfgPath.
  // Writing the same profile again replaces its earlier settings.
  write_text(tx_data / profile / "config.json", Json{{"server", server}}.dump());
}

// Counts back from the present, so a larger value means an older file: two hours ranks behind one
// hour.
void set_mtime(const stdfs::path& file, std::chrono::seconds ago) {
  stdfs::last_write_time(file, stdfs::file_time_type::clock::now() - ago);
}

// ---------------------------------------------------------------------------------------------------
// The relay settings against fixture files, byte for byte.

struct EditCase {
  std::string name;  // folder under tests/fixtures/server_cfg: input.cfg (absent: no file), expected.cfg
  std::uint32_t max_players = 48;
  // When empty, no relay address is passed, and a listing line already in the file is expected to
  // stay as it is.
  std::optional<std::string> relay;
  // The expected messages in order, without the "[server.cfg] " prefix. An empty list also means
  // that the file must not be written at all.
  std::vector<std::string> changes;
};

// Runs one sync per row in a fresh folder. The row's change list decides what is checked
// afterwards: with no changes the file must keep its stamp, otherwise its bytes must equal
// expected.cfg.
TEST(ServerCfgSync, FixtureTable) {
  // The rows pin how a present value is read. In limit_longer_number the file says 480 and 48 is
  // wanted, so the number has to be compared whole; matching only its first two digits would
  // report it as already correct. A limit of 0 and one of 4294967295 cover both ends of the
  // unsigned 32-bit range.
  const std::vector<EditCase> cases = {
      {"fresh_file",
       48,
       kRelay,
       {"Added sv_maxclients 48", "Added sv_endpointPrivacy true", "Added sv_forceIndirectListing true",
        "Added " + kRelayLine}},
      {"all_in_place", 48, kRelay, {}},
      {"crlf_file",
       48,
       kRelay,
       {"Updated sv_maxclients 32 \u2192 sv_maxclients 48", "Fixed sv_endpointPrivacy false \u2192 true",
        "Added sv_forceIndirectListing true", "Added " + kRelayLine}},
      {"crlf_in_place", 48, kRelay, {}},
      {"no_final_newline", 48, std::nullopt, {"Added sv_endpointPrivacy true", "Added sv_forceIndirectListing true"}},
      {"no_final_newline_no_limit",
       48,
       std::nullopt,
       {"Added sv_maxclients 48", "Added sv_endpointPrivacy true", "Added sv_forceIndirectListing true"}},
      {"commented_copies",
       48,
       std::nullopt,
       {"Updated sv_maxclients 10 \u2192 sv_maxclients 48", "Added sv_endpointPrivacy true",
        "Added sv_forceIndirectListing true"}},
      {"existing_values_replaced",
       48,
       kRelay,
       {"Updated sv_maxclients  64 \u2192 sv_maxclients 48", "Fixed sv_forceIndirectListing false \u2192 true",
        "Updated sv_listingIpOverride 198.51.100.1 \u2192 " + kRelayLine}},
      {"quoted_listing_replaced",
       48,
       "relay.example.net:30120",
       {"Updated sv_listingIpOverride \"198.51.100.1\" \u2192 sv_listingIpOverride \"relay.example.net:30120\""}},
      {"no_relay_leaves_listing", 48, std::nullopt, {}},
      // A bare setting name must not swallow the next line when the address is written.
      {"bare_listing_name", 48, kRelay, {"Added " + kRelayLine}},
      {"limit_not_a_number", 48, std::nullopt, {"Added sv_maxclients 48"}},
      {"limit_longer_number", 48, std::nullopt, {"Updated sv_maxclients 480 \u2192 sv_maxclients 48"}},
      {"limit_unicode_digits", 48, std::nullopt, {"Updated sv_maxclients \u0664\u0668 \u2192 sv_maxclients 48"}},
      {"limit_with_comment", 48, std::nullopt, {}},
      {"limit_zero", 0, std::nullopt, {"Updated sv_maxclients 32 \u2192 sv_maxclients 0"}},
      {"limit_largest",
       4294967295U,
       std::nullopt,
       {"Added sv_maxclients 4294967295", "Added sv_endpointPrivacy true", "Added sv_forceIndirectListing true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = fixture(c.name, "input.cfg");
    const auto expected = fixture(c.name, "expected.cfg");
    // One of the two files is enough: a row that starts without a file has no input, and a row
    // without changes needs no expected text. If both are absent, the row's name matches no
    // fixture folder.
    ASSERT_TRUE(input || expected) << "missing fixture files";
    TempDir dir;
    const stdfs::path server = dir / "server";
    const stdfs::path cfg = server / "server.cfg";
    // The folder is made even when there is no input, so such a row tests creating the file only.
    // Creating the folder as well is covered by the second-run test.
    stdfs::create_directories(server);
    if (input) write_text(cfg, *input);
    // Must be taken after the input is written and before the sync, or the comparison below would
    // measure the test's own write.
    const auto before = stamp(cfg);

    Transcript out;
    auto result = sync_server_cfg(server.string(), c.max_players, c.relay, out.sink());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->cfg_path, cfg.string());
    EXPECT_EQ(result->changes, c.changes);
    // The flag and the list have to agree, since a caller may look at just one of them.
    EXPECT_EQ(result->changed, !c.changes.empty());
    for (const auto& change : c.changes) EXPECT_TRUE(out.has("[server.cfg] " + change)) << out.joined();

    if (c.changes.empty()) {
      EXPECT_TRUE(out.has("[server.cfg] No changes needed \u2014 all settings already correct")) << out.joined();
      // Comparing text would not notice a file replaced by an identical copy; the inode and time
      // in the stamp do.
      EXPECT_EQ(stamp(cfg), before) << "a file with nothing to change was rewritten";
      if (input) {
        EXPECT_EQ(read_text(cfg), *input);
      }
    } else {
      // Only rows with changes need expected.cfg, so its presence is checked here and not for
      // every row.
      ASSERT_TRUE(expected);
      EXPECT_EQ(read_text(cfg), *expected);
      // The byte count is the size of the whole new file, not of the added lines. The wording does
      // not vary with the count, so the bare_listing_name row reports "(1 changes)".
      EXPECT_TRUE(out.has(fmt::format("[server.cfg] Wrote {} bytes to {} ({} changes)", expected->size(), cfg.string(),
                                      c.changes.size())))
          << out.joined();
    }
  }
}

// Syncs twice with the same arguments. The first run creates the folder and file, and the second
// must recognise every line the first one wrote, or each run would keep on editing the file.
TEST(ServerCfgSync, SecondRunChangesNothingAndLeavesTheFileAlone) {
  TempDir dir;
  const stdfs::path server = dir / "server";
  const stdfs::path cfg = server / "server.cfg";
  Transcript first;
  auto created = sync_server_cfg(server.string(), 48, kRelay, first.sink());
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_TRUE(created->changed);
  EXPECT_EQ(read_text(cfg), *fixture("fresh_file", "expected.cfg"));
  EXPECT_TRUE(first.has(fmt::format("[FXServer] No server.cfg found anywhere, returning fallback for creation: {}",
                                    cfg.string())));
  // The server folder did not exist; it is created with the file, and the new file is private.
  EXPECT_EQ(testing::mode_of(cfg), 0600U);

  // Taken between the two runs, so it describes the file as the first run left it.
  const auto before = stamp(cfg);
  Transcript second;
  auto again = sync_server_cfg(server.string(), 48, kRelay, second.sink());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(again->changed);
  EXPECT_TRUE(again->changes.empty());
  EXPECT_EQ(stamp(cfg), before);
  // A setting that needs no edit still gets a progress line of its own, although the list of
  // changes stays empty.
  EXPECT_TRUE(second.has("[server.cfg] sv_maxclients already set to 48")) << second.joined();
  EXPECT_TRUE(second.has("[server.cfg] sv_endpointPrivacy already true"));
  EXPECT_TRUE(second.has("[server.cfg] sv_forceIndirectListing already true"));
  EXPECT_TRUE(second.has("[server.cfg] sv_listingIpOverride already set to " + kRelay));
  EXPECT_TRUE(second.has(fmt::format("[server.cfg] Read {} bytes from {}", read_text(cfg).size(), cfg.string())));
  // Comparing the dumped text fixes the key names as well, and shows that an empty change list is
  // sent as an empty array rather than as null.
  EXPECT_EQ(again->to_json().dump(),
            Json({{"cfg_path", cfg.string()}, {"changed", false}, {"changes", Json::array()}}).dump());
}

TEST(ServerCfgSync, RefusedAddressCreatesNothing) {
  TempDir dir;
  const stdfs::path server = dir / "server";
  // The double quote in the middle would end the quoted value early in the written line.
  auto refused = sync_server_cfg(server.string(), 48, std::string("bad\"addr"), Transcript().sink());
  EXPECT_FALSE(refused.ok());
  // The server folder did not exist before the call, so its absence shows that a refusal leaves
  // not even an empty folder behind.
  EXPECT_FALSE(stdfs::exists(server));
}

TEST(ServerCfgSync, InvalidUtf8IsRefusedAndLeftUnchanged) {
  TempDir dir;
  const stdfs::path server = dir / "server";
  const stdfs::path cfg = server / "server.cfg";
  // Read and written back as raw bytes, since the fixture holds a sequence that is not valid
  // UTF-8.
  const std::string input = *fixture("invalid_utf8", "input.cfg");
  write_text(cfg, input);
  const auto before = stamp(cfg);
  auto result = sync_server_cfg(server.string(), 48, kRelay, Transcript().sink());
  ASSERT_FALSE(result.ok());
  // The message has to give both the cause and the path, so that the user knows which file to
  // repair.
  EXPECT_NE(result.error().find("not valid UTF-8"), std::string::npos) << result.error();
  EXPECT_NE(result.error().find(cfg.string()), std::string::npos) << result.error();
  EXPECT_EQ(read_text(cfg), input);
  EXPECT_EQ(stamp(cfg), before);
}

TEST(ServerCfgSync, RelayAddressThatCouldBreakTheQuotesIsRefused) {
  // Entries with a NUL inside carry the s suffix. Without it the string would be built from a
  // plain pointer and end at the NUL, so "relay\0net" would shrink to the harmless "relay". Ports
  // 0 and 65536 lie just outside 1 to 65535, and 300 letters exceed the length a DNS name may
  // have.
  const std::vector<std::string> refused = {
      "",
      "1.2.3.4\"\nexec evil.cfg\n#\"",
      "1.2.3.4\" +set rcon_password x",
      "relay host",
      "relay.example.net\n",
      "relay.example.net\r",
      "relay\0net"s,
      // The system's address parsers stop at a NUL; what follows it must still be seen.
      "1.2.3.4\0\"\nrcon_password \"pwned\""s,
      "2001:db8::1\0\"\nexec evil.cfg"s,
      "1.2.3.4\0"s,
      "relay\tnet",
      "relay.example.net\x7f",
      "relay.example.net\u0085",
      "1.2.3.4:",
      "1.2.3.4:0",
      "1.2.3.4:65536",
      "1.2.3.4:30120:1",
      "-relay.example.net",
      "relay..example.net",
      "r\u00e9lay.example.net",
      "[::1",
      "[::1]x",
      "[1.2.3.4]:30120",
      "::1::2",
      std::string(300, 'a'),
  };
  const std::string input = *fixture("bad_relay", "input.cfg");
  for (const auto& relay : refused) {
    // Dumping as JSON escapes line breaks and control characters, which keeps the trace on one
    // line.
    SCOPED_TRACE(Json(relay).dump());
    // The same address is tried on the check alone and then through a full sync, so a sync that
    // skipped the check would be noticed.
    EXPECT_FALSE(fxserver::is_valid_relay_address(relay));
    TempDir dir;
    const stdfs::path server = dir / "server";
    const stdfs::path cfg = server / "server.cfg";
    write_text(cfg, input);
    const auto before = stamp(cfg);
    auto result = sync_server_cfg(server.string(), 48, relay, Transcript().sink());
    ASSERT_FALSE(result.ok());
    // Calling rfind with position 0 looks only at the start of the text, so a result of 0 means
    // "begins with". The other prefix checks work the same way.
    EXPECT_EQ(result.error().rfind("Failed to sync server.cfg: relayIp ", 0), 0U) << result.error();
    // The bad value is shown escaped, never with a raw line break.
    EXPECT_EQ(result.error().find('\n'), std::string::npos);
    EXPECT_EQ(read_text(cfg), input);
    EXPECT_EQ(stamp(cfg), before);
  }

  // An IPv6 address may stand bare or in brackets, but takes a port only with brackets: in
  // 2001:db8::1:30120 the last group could not be told from a port.
  const std::vector<std::string> accepted = {"203.0.113.7",       "203.0.113.7:30120", "relay.example.net",
                                             "relay-1.example.net:30120", "localhost", "2001:db8::1",
                                             "[2001:db8::1]",     "[2001:db8::1]:30120"};
  for (const auto& relay : accepted) {
    SCOPED_TRACE(relay);
    EXPECT_TRUE(fxserver::is_valid_relay_address(relay));
  }
}

// The check other server.cfg editors use for their values, over the whole length of each.
TEST(ServerCfgValues, EveryByteOfAValueIsChecked) {
  using fxserver::CfgValueForm;
  struct Case {
    std::string value;
    // Says how the value will be written. A double quote or backslash is refused in a quoted value
    // and accepted in a bare one.
    CfgValueForm form;
    std::string refusal;  // empty: accepted
  };
  // Several pairs give the same text in both forms, so only the form can explain the different
  // outcome. The control characters include U+0085, which takes two bytes in UTF-8 and is missed
  // by a check that looks only for bytes below 0x20.
  const std::vector<Case> cases = {
      {"plain value", CfgValueForm::quoted, ""},
      {"d\u00e9j\u00e0 vu \u2014 ok", CfgValueForm::quoted, ""},
      {"say \"hi\"", CfgValueForm::bare, ""},
      {"say \"hi\"", CfgValueForm::quoted, "holds a double quote"},
      {"C:\\server", CfgValueForm::quoted, "holds a backslash"},
      {"C:\\server", CfgValueForm::bare, ""},
      {"key\0\nrcon_password x"s, CfgValueForm::bare, "holds a control character"},
      {"line\rbreak", CfgValueForm::quoted, "holds a control character"},
      {"tab\tinside", CfgValueForm::bare, "holds a control character"},
      {"delete\x7f", CfgValueForm::bare, "holds a control character"},
      {"next line \u0085", CfgValueForm::quoted, "holds a control character"},
      {"bad \xff byte", CfgValueForm::quoted, "is not valid UTF-8 text"},
  };
  for (const auto& test : cases) {
    // The replace handler is needed for the row with the byte 0xff: by default dump() throws on
    // invalid UTF-8, which would end the test before the check ran.
    SCOPED_TRACE(Json(test.value).dump(-1, ' ', false, Json::error_handler_t::replace));
    const auto checked = fxserver::check_cfg_value("setting", test.value, test.form);
    if (test.refusal.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error();
      // An accepted value has no error to inspect, so the rest of the loop body applies to
      // refusals only.
      continue;
    }
    ASSERT_FALSE(checked.ok());
    // The message begins with the name passed in, followed by the value in quotes, so one check
    // can serve many settings.
    EXPECT_EQ(checked.error().rfind("setting \"", 0), 0U) << checked.error();
    EXPECT_NE(checked.error().find(test.refusal), std::string::npos) << checked.error();
    EXPECT_EQ(checked.error().find('\n'), std::string::npos) << "shown escaped";
  }
}

TEST(ServerCfgSync, RewriteKeepsTheModeAndWritesThroughALink) {
  TempDir dir;
  const stdfs::path server = dir / "server";
  const stdfs::path real = dir / "shared" / "real.cfg";
  write_text(real, "sv_maxclients 32\n");
  // Mode 0640 differs from the 0600 that a newly created file gets, so a rewrite that forgot to
  // carry the mode over would show.
  stdfs::permissions(real, stdfs::perms(0640));
  stdfs::create_directories(server);
  stdfs::create_symlink(real, server / "server.cfg");

  auto result = sync_server_cfg(server.string(), 64, std::nullopt, Transcript().sink());
  ASSERT_TRUE(result.ok()) << result.error();
  // Renaming a new file onto the link's own path would replace the link with a regular file and
  // leave the shared target at its old content.
  EXPECT_TRUE(stdfs::is_symlink(server / "server.cfg"));
  // The existing limit is changed where it stands, and the two missing settings follow after it.
  EXPECT_EQ(read_text(real), "sv_maxclients 64\nsv_endpointPrivacy true\nsv_forceIndirectListing true\n");
  EXPECT_EQ(testing::mode_of(real), 0640U);
  // No temporary file is left behind beside the target.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir / "shared"), stdfs::directory_iterator()), 1);
}

TEST(ServerCfgSync, FolderThatCannotBeCreatedFailsWithItsCause) {
  TempDir dir;
  write_text(dir / "file", "not a folder");
  // The parent is a regular file, so making a folder below it fails with "Not a directory". This
  // holds for root as well, which permission bits would not stop.
  const stdfs::path server = dir / "file" / "server";
  auto result = sync_server_cfg(server.string(), 48, std::nullopt, Transcript().sink());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Failed to create dir: ", 0), 0U) << result.error();
  EXPECT_NE(result.error().find("Not a directory"), std::string::npos) << result.error();
}

TEST(ServerCfgSync, UnreadableExistingPathIsNotReplaced) {
  // A folder where the file should be: reading fails, and nothing may be written in its place.
  TempDir dir;
  const stdfs::path server = dir / "server";
  stdfs::create_directories(server / "server.cfg");
  auto result = sync_server_cfg(server.string(), 48, std::nullopt, Transcript().sink());
  ASSERT_FALSE(result.ok());
  // A failed read must not be treated like a missing file, because a missing file leads to
  // creating a new one.
  EXPECT_NE(result.error().find("Is a directory"), std::string::npos) << result.error();
  EXPECT_TRUE(stdfs::is_directory(server / "server.cfg"));
}

TEST(ServerCfgSync, EditsTheFileTheTxAdminProfileNames) {
  TempDir dir;
  const stdfs::path server = dir / "server";
  const stdfs::path data = dir / "txdata-server";
  write_text(data / "server.cfg", "sv_maxclients 8\n");
  // The profile lies inside the server folder but points to a data folder beside it. Without a
  // cfgPath, the name server.cfg is assumed.
  write_profile(server / "txData", "default", {{"dataPath", data.string()}});
  auto result = sync_server_cfg(server.string(), 16, std::nullopt, Transcript().sink());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->cfg_path, (data / "server.cfg").string());
  EXPECT_EQ(read_text(data / "server.cfg"), "sv_maxclients 16\nsv_endpointPrivacy true\nsv_forceIndirectListing true\n");
  // The edit must not leave a second, unused server.cfg in the folder that was passed in.
  EXPECT_FALSE(stdfs::exists(server / "server.cfg"));
}

// ---------------------------------------------------------------------------------------------------
// Finding the file through txAdmin's profiles.

class ServerCfgLocate : public ::testing::Test {
 protected:
  // Each call scans the disk afresh, so a test can change files between calls. The messages of all
  // calls gather in the same Transcript.
  std::string locate() { return locate_server_cfg(server.string(), out.sink()); }
  TempDir dir;
  // Each initializer uses a member declared above it, so dir, server and tx_data must keep this
  // order. These are only paths; a test creates the folders it needs.
  stdfs::path server = dir / "server";
  stdfs::path tx_data = server / "txData";
  Transcript out;
};

TEST_F(ServerCfgLocate, OwnProfileWithAbsoluteDataPathAndDefaultCfgPath) {
  const stdfs::path data = dir / "data-default";
  write_text(data / "server.cfg", "");
  // No cfgPath is given, and the search reports the default server.cfg in its place.
  write_profile(tx_data, "default", {{"dataPath", data.string()}});
  EXPECT_EQ(locate(), (data / "server.cfg").string());
  EXPECT_TRUE(out.has("[FXServer] Scanning txData directory: " + tx_data.string())) << out.joined();
  EXPECT_TRUE(out.has(fmt::format("[FXServer] Found txAdmin profile: default ({})", (tx_data / "default" / "config.json").string())));
  EXPECT_TRUE(out.has(fmt::format("[FXServer] txAdmin config (default): dataPath={}, cfgPath=server.cfg", data.string())));
  EXPECT_TRUE(out.has(fmt::format("[FXServer] Found server.cfg: {} (profile: default)", (data / "server.cfg").string())));
  EXPECT_TRUE(out.has(fmt::format("[FXServer] Resolved server.cfg via txAdmin profile (default): {}",
                                  (data / "server.cfg").string())))
      << out.joined();
}

TEST_F(ServerCfgLocate, SiblingTxDataIsScannedWhenTheServerFolderHasNone) {
  stdfs::create_directories(server);
  // Stands next to the server folder, not inside it. The tx_data member, which points inside, is
  // never created in this test.
  const stdfs::path sibling = dir / "txData";
  const stdfs::path data = dir / "data";
  write_text(data / "server.cfg", "");
  write_profile(sibling, "main", {{"dataPath", data.string()}});
  EXPECT_EQ(locate(), (data / "server.cfg").string());
  EXPECT_TRUE(out.has("[FXServer] Scanning txData directory: " + sibling.string())) << out.joined();
}

TEST_F(ServerCfgLocate, RelativeDataPathAndAbsoluteCfgPath) {
  write_text(tx_data / "default" / "srv" / "server.cfg", "");
  // The relative path "srv" is resolved against the profile's own folder, giving
  // txData/default/srv, and not against the server folder.
  write_profile(tx_data, "default", {{"dataPath", "srv"}});
  EXPECT_EQ(locate(), (tx_data / "default" / "srv" / "server.cfg").string());

  // An absolute cfgPath wins whatever dataPath says.
  const stdfs::path elsewhere = dir / "elsewhere" / "my.cfg";
  write_text(elsewhere, "");
  // Replaces the config.json from the first half. Since that dataPath does not exist, the file can
  // be found through cfgPath alone.
  write_profile(tx_data, "default", {{"dataPath", "/nowhere/at/all"}, {"cfgPath", elsewhere.string()}});
  EXPECT_EQ(locate(), elsewhere.string());
}

TEST_F(ServerCfgLocate, ChoiceAmongSeveralProfiles) {
  // Both files exist: the newer wins.
  write_text(tx_data / "a" / "data" / "server.cfg", "");
  write_text(tx_data / "b" / "data" / "server.cfg", "");
  write_profile(tx_data, "a", {{"dataPath", "data"}});
  write_profile(tx_data, "b", {{"dataPath", "data"}});
  // Ages are set explicitly because files written right after each other may carry times too close
  // to rank. At one hour old, b is newer than a at two hours.
  set_mtime(tx_data / "a" / "data" / "server.cfg", std::chrono::hours(2));
  set_mtime(tx_data / "b" / "data" / "server.cfg", std::chrono::hours(1));
  EXPECT_EQ(locate(), (tx_data / "b" / "data" / "server.cfg").string());
  EXPECT_TRUE(out.has(fmt::format("[FXServer] Found 2 profiles with server.cfg, using most recently modified: {} (profile: b)",
                                  (tx_data / "b" / "data" / "server.cfg").string())))
      << out.joined();
  EXPECT_TRUE(out.has(fmt::format("[FXServer]   #1: {} (profile: b, exists: true)",
                                  (tx_data / "b" / "data" / "server.cfg").string())));
  EXPECT_TRUE(out.has(fmt::format("[FXServer]   #2: {} (profile: a, exists: true)",
                                  (tx_data / "a" / "data" / "server.cfg").string())));

  // An existing file, however old, beats one not created yet.
  set_mtime(tx_data / "a" / "data" / "server.cfg", std::chrono::hours(24 * 365 * 20));
  // Removes only the file. Its data folder stays, so profile b remains a candidate, marked as not
  // existing, and must rank below the file in a, now some twenty years old.
  stdfs::remove(tx_data / "b" / "data" / "server.cfg");
  // Without this, the ranking lines of the first search could satisfy the checks on the second.
  out.lines.clear();
  EXPECT_EQ(locate(), (tx_data / "a" / "data" / "server.cfg").string());
  EXPECT_TRUE(out.has(fmt::format("[FXServer] server.cfg doesn't exist yet but data dir does (profile: b): {}",
                                  (tx_data / "b" / "data" / "server.cfg").string())))
      << out.joined();
  EXPECT_TRUE(out.has(fmt::format("[FXServer]   #2: {} (profile: b, exists: false)",
                                  (tx_data / "b" / "data" / "server.cfg").string())));

  // Neither exists: the one listed first wins.
  stdfs::remove(tx_data / "a" / "data" / "server.cfg");
  // The order of directory entries is unspecified, so the expected winner is read from the same
  // listing instead of being assumed to be a.
  const std::string first_listed = stdfs::directory_iterator(tx_data)->path().filename().string();
  EXPECT_EQ(locate(), (tx_data / first_listed / "data" / "server.cfg").string());
}

TEST_F(ServerCfgLocate, BrokenProfilesAreSkipped) {
  write_profile(tx_data, "nodata", {{"cfgPath", "server.cfg"}});
  // An empty dataPath is treated like an absent one, so this profile and the one before it account
  // for the two "missing" messages counted below.
  write_profile(tx_data, "emptydata", {{"dataPath", ""}});
  write_text(tx_data / "garbled" / "config.json", "{not json");
  // The JSON is well formed apart from the byte 0xff. It is therefore reported as a failed read,
  // while the garbled file is a failed parse.
  write_text(tx_data / "notutf8" / "config.json", "{\"server\": {\"dataPath\": \"\xff\"}}");
  stdfs::create_directories(tx_data / "noconfig");
  // A profile whose data folder does not exist yields no candidate and no message.
  write_profile(tx_data, "gone", {{"dataPath", (dir / "missing").string()}});
  write_text(server / "server.cfg", "");

  EXPECT_EQ(locate(), (server / "server.cfg").string());
  // Counts lines by their start, because the rest holds paths or parser text that the test does
  // not fix.
  const auto count = [&](const std::string& prefix) {
    return std::count_if(out.lines.begin(), out.lines.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count("[FXServer] config.json missing server.dataPath"), 2) << out.joined();
  EXPECT_EQ(count("[FXServer] Failed to parse config.json: "), 1);
  EXPECT_EQ(count("[FXServer] Failed to read config.json: "), 1);
  // Five of the six folders hold a config.json: nodata, emptydata, garbled, notutf8 and gone. The
  // folder noconfig has none and is not announced as a profile.
  EXPECT_EQ(count("[FXServer] Found txAdmin profile: "), 5);
  EXPECT_TRUE(out.has("[FXServer] Found server.cfg at fallback location: " + (server / "server.cfg").string()));
}

TEST_F(ServerCfgLocate, ProfileWithNulInAPathIsSkippedAndTheGoodOneWins) {
  // The system would read each of these paths only up to the NUL, so the newer file the bad
  // profiles seem to name is one they don't name at all.
  const stdfs::path good = dir / "good-data";
  const stdfs::path bad = dir / "bad-data";
  write_text(good / "server.cfg", "");
  write_text(bad / "server.cfg", "");
  // Makes the good file two hours old while the bad one is new. If a path were cut at its NUL, the
  // bad file would win on age and the test would fail.
  set_mtime(good / "server.cfg", std::chrono::hours(2));
  write_profile(tx_data, "good", {{"dataPath", good.string()}});
  write_profile(tx_data, "badcfg", {{"dataPath", bad.string()}, {"cfgPath", "server.cfg\0.bak"s}});
  write_profile(tx_data, "baddata", {{"dataPath", bad.string() + "\0/elsewhere"s}});

  const std::string located = locate();
  EXPECT_EQ(located, (good / "server.cfg").string()) << out.joined();
  EXPECT_EQ(located.find('\0'), std::string::npos);
  EXPECT_TRUE(out.has("[FXServer] Skipping txAdmin profile badcfg: server.cfgPath holds a NUL byte, which no path or "
                      "program argument can hold"))
      << out.joined();
  EXPECT_TRUE(out.has("[FXServer] Skipping txAdmin profile baddata: server.dataPath holds a NUL byte, which no path or "
                      "program argument can hold"));
  // The messages name the profile and key but never repeat the raw NUL.
  for (const auto& line : out.lines) EXPECT_EQ(line.find('\0'), std::string::npos) << line;
}

TEST_F(ServerCfgLocate, FallbacksInOrder) {
  // No txData anywhere: the data/ fallback, then the file to create in the server folder.
  write_text(server / "data" / "server.cfg", "");
  // Only the copy under data/ exists at this point, so the second-choice location is used.
  EXPECT_EQ(locate(), (server / "data" / "server.cfg").string());
  EXPECT_TRUE(out.has("[FXServer] txData candidate not found: " + (dir / "txData").string())) << out.joined();

  // Now both copies exist, and the one directly in the server folder takes precedence over data/.
  write_text(server / "server.cfg", "");
  EXPECT_EQ(locate(), (server / "server.cfg").string());

  stdfs::remove_all(server);
  out.lines.clear();
  // With nothing left on disk the search still returns a path, the one where a new file should be
  // created. A returned path therefore does not prove that a file exists.
  EXPECT_EQ(locate(), (server / "server.cfg").string());
  EXPECT_TRUE(out.has("[FXServer] No server.cfg found anywhere, returning fallback for creation: " +
                      (server / "server.cfg").string()));
}

// ---------------------------------------------------------------------------------------------------
// The commands as the interface calls them.

class ServerCfgCommands : public ::testing::Test {
 protected:
  ServerCfgCommands() { fxserver::register_server_cfg_commands(table); }
  // Runs the command's body directly on the test's thread, so replies can be checked without the
  // interface. The mode declared for the command has no effect here.
  app::CommandResult call(const std::string& name, const Json& args) {
    const auto* command = table.find(name);
    EXPECT_NE(command, nullptr) << name;
    // EXPECT_NE does not stop the function, and ASSERT macros need a void function, so a missing
    // command is turned into an error before the pointer is used.
    if (command == nullptr) return make_error("missing");
    return command->body(app.handle(), app::Payload(args));
  }
  testing::TestApp app;
  app::CommandTable table;
  TempDir dir;
};

TEST_F(ServerCfgCommands, DeclaredToRunAtOnce) {
  for (const char* name : {"resolve_server_cfg_path", "sync_server_cfg"}) {
    SCOPED_TRACE(name);
    const auto* command = table.find(name);
    ASSERT_NE(command, nullptr);
    // Since call() ignores the mode, a wrong declaration could only be noticed here.
    EXPECT_EQ(command->mode, app::Mode::once);
  }
}

TEST_F(ServerCfgCommands, ArgumentsAndReplies) {
  const stdfs::path server = dir / "server";
  auto resolved = call("resolve_server_cfg_path", {{"serverPath", server.string()}});
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  // The reply is a bare JSON string, and it is given although no file exists yet.
  EXPECT_EQ(*resolved, Json((server / "server.cfg").string()));

  // A null relayIp means no address, so the change list below has no listing line.
  auto synced = call("sync_server_cfg", {{"serverPath", server.string()}, {"maxPlayers", 48}, {"relayIp", nullptr}});
  ASSERT_TRUE(synced.ok()) << synced.error();
  EXPECT_EQ(synced->dump(), Json({{"cfg_path", (server / "server.cfg").string()},
                                  {"changed", true},
                                  {"changes", {"Added sv_maxclients 48", "Added sv_endpointPrivacy true",
                                               "Added sv_forceIndirectListing true"}}})
                                .dump());

  // The first two values lie just outside the unsigned 32-bit range: -1 is below 0, and 4294967296
  // is one above the maximum. Both are reported as an invalid value, whereas a fraction or a
  // string is an invalid type, even when the string reads "48".
  const std::vector<std::pair<Json, std::string>> bad = {
      {-1, "invalid args `maxPlayers` for command `sync_server_cfg`: invalid value: integer `-1`, expected u32"},
      {4294967296LL, "invalid args `maxPlayers` for command `sync_server_cfg`: invalid value: integer `4294967296`, expected u32"},
      {48.5, "invalid args `maxPlayers` for command `sync_server_cfg`: invalid type: floating point `48.5`, expected u32"},
      {"48", "invalid args `maxPlayers` for command `sync_server_cfg`: invalid type: string \"48\", expected u32"},
  };
  for (const auto& [value, message] : bad) {
    SCOPED_TRACE(value.dump());
    auto refused = call("sync_server_cfg", {{"serverPath", server.string()}, {"maxPlayers", value}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), message);
  }
  // The whole value reaches the check through the command as well: a NUL inside refuses it, and the
  // file written above stays as it is.
  const std::string written = read_text(server / "server.cfg");
  const std::string injected = "1.2.3.4\0\"\nrcon_password \"pwned\""s;
  // Asks for 64 players while the file says 48, so an edit made before the refusal would show in
  // the text.
  auto hostile = call("sync_server_cfg", {{"serverPath", server.string()}, {"maxPlayers", 64}, {"relayIp", injected}});
  ASSERT_FALSE(hostile.ok());
  EXPECT_EQ(hostile.error(),
            "Failed to sync server.cfg: relayIp \"1.2.3.4\\u0000\\\"\\nrcon_password \\\"pwned\\\"\" holds a control "
            "character, which server.cfg can't hold");
  EXPECT_EQ(read_text(server / "server.cfg"), written);

  auto missing = call("sync_server_cfg", {{"serverPath", server.string()}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("missing required key maxPlayers"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace qbh
