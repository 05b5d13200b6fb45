// The bridge resource commands on a real server folder, with the bot's stored txAdmin access in a
// real bot database, the fake txAdmin naming the folder and the fake relay service handing out the
// bundle: what lands in the folder and in server.cfg, what txAdmin is asked, and what is refused.
#include "commands/framework/framework_cfg.hpp"
#include "discord_bot/admin/bridge_cfg.hpp"
#include "discord_bot/admin/bridge_commands.hpp"
#include "discord_bot/admin/bridge_files.hpp"
#include "fakes/fake_relay_service.hpp"
#include "fakes/fake_txadmin.hpp"
#include "support/bot_runtime.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qbh::discord_bot {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeRelayService;
using testing::FakeTxAdmin;
using testing::TxAdminFault;

// The paths the fake relay answers for. Bundle and version are two separate answers, so a test can
// raise the version of one while the other stays as SetUp left it.
constexpr const char* kBundlePath = "/fivem-resources/discord-bridge/bundle";
constexpr const char* kVersionPath = "/fivem-resources/discord-bridge/version";
// Serves twice: SetUp hands it to the bot as its pause after a refresh, and the console test uses
// it as the smallest gap allowed between the two requests of an install.
constexpr auto kRefreshPause = 150ms;

// Tells a missing file from an empty one: none for no file, "" for an empty one. symlink_status
// looks at the path itself, so a link in a file's place also gives none, even when it leads to a
// readable file.
std::optional<std::string> text_of(const stdfs::path& file) {
  std::error_code error;
  if (!stdfs::is_regular_file(stdfs::symlink_status(file, error))) return std::nullopt;
  // Binary mode hands back the bytes as they are, so a stray \r in server.cfg would show up in a
  // comparison.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held and makes its parent folders first. The stream is a temporary
// that closes at the end of its statement, so the text is on disk before the next command reads
// it.
void write(const stdfs::path& file, const std::string& text) {
  stdfs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Every path below `folder`, relative to it, sorted.
template <typename T>
std::optional<std::string> error_of(const Result<T>& result) {
  // Brings results with different value types down to one type: none for a success, else the error
  // text. That lets the outcomes of five different commands stand in one table.
  return result ? std::nullopt : std::optional(result.error());
}

// A missing folder gives the same empty list as an empty one, because the error ends the loop
// instead of throwing. Where that difference matters, a test has to ask stdfs::exists as well.
// Linked folders are listed but not entered.
std::vector<std::string> tree_of(const stdfs::path& folder) {
  std::vector<std::string> paths;
  std::error_code error;
  for (stdfs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    paths.push_back(it->path().lexically_relative(folder).string());
  }
  // Directory iteration has no fixed order, so the list is sorted before it is compared with an
  // expected one.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// One file entry in the shape the relay service sends. Without is_template the content is meant to
// land unchanged; usual_files sets it for config.lua, whose placeholders are to be filled in.
Json file_json(const std::string& content, bool is_template = false) {
  return Json{{"content", content}, {"template", is_template}, {"variables", Json::array()}};
}

// The bundle a relay service hands out: a manifest, a template with the port, a file in a sub-folder.
Json usual_files() {
  // The port's placeholder stands twice in config.lua, so replacing just the first one would fail
  // the comparisons: with port 9871 the line has to become "Config.Port = 9871 -- 9871".
  return Json{{"fxmanifest.lua", file_json("fx_version 'cerulean'\n")},
              {"config.lua", file_json("Config.Port = {{BRIDGE_PORT}} -- {{BRIDGE_PORT}}\n", true)},
              {"client/main.lua", file_json("print('client')\n")}};
}

// Public: the tables' arrangements reach into it.
class BridgeResource : public ::testing::Test {
 public:
  // Also called by hand, once for each row of the txAdmin error table, so it has to restore
  // everything a row may have spoilt: the login, the stored configuration, the server settings and
  // the relay's answers.
  void SetUp() override {
    txadmin_.set_credentials(FakeTxAdmin::kDefaultUsername, FakeTxAdmin::kDefaultPassword);
    bot_.settings().bridge_resource.refresh_pause = kRefreshPause;
    bot_.settings().bridge_resource.command_wait = 20s;
    bot_.settings().txadmin.http.request_timeout = 3s;
    bot_.store_config();
    // An UPDATE changes rows that exist and adds none, so store_config has to run before it. The
    // port is known only now, because the fake txAdmin picks it at run time.
    bot_.sql(fmt::format("UPDATE quillbarrow_bot_config SET txadmin_port = {}, txadmin_username = '{}', "
                         "txadmin_password = '{}';",
                         txadmin_.port(), FakeTxAdmin::kDefaultUsername, FakeTxAdmin::kDefaultPassword));
    // An install refuses a server without a resources folder, so the fixture makes one. It makes
    // no server.cfg: each test writes the one it needs or goes without.
    stdfs::create_directories(resources());
    point_txadmin_at(Json{{"dataPath", server().string()}, {"cfgPath", "server.cfg"}});
    serve_bundle(usual_files());
    serve_version("1.2.0");
  }

  // Puts the settings under the "server" key, where the bot looks for dataPath and cfgPath. The
  // new settings replace the old ones whole, so a key left out here is missing for the bot too.
  void point_txadmin_at(const Json& server_settings) { txadmin_.set_stored_configs(Json{{"server", server_settings}}); }
  // The version given here is the one an install or an update writes beside the files; the version
  // that status compares with comes from serve_version.
  void serve_bundle(const Json& files, const std::string& version = "1.2.0") {
    relay_.answer("GET", kBundlePath,
                  FakeAnswer::envelope(Json{{"name", "discord-bridge"}, {"version", version}, {"files", files}}));
  }
  void serve_version(const std::string& version) {
    relay_.answer("GET", kVersionPath, FakeAnswer::envelope(Json{{"name", "discord-bridge"}, {"version", version}}));
  }

  // No port leaves the choice to the command, which takes 9870 unless QUILLBARROW_BRIDGE_PORT
  // names another one.
  Result<void> install(std::optional<std::uint16_t> port = std::nullopt) {
    return discord_bot_install_bridge(bot_.context(), relay_client_, port);
  }
  Result<void> update() { return discord_bot_update_bridge(bot_.context(), relay_client_); }
  Result<void> uninstall() { return discord_bot_uninstall_bridge(bot_.context()); }
  Result<BridgeStatus> status() { return discord_bot_check_bridge_status(bot_.context(), relay_client_); }

  stdfs::path server() const { return server_.path() / "server"; }
  stdfs::path resources() const { return server() / "resources"; }
  // The bracketed folder in between is made by the install and outlives an uninstall, which
  // removes just discord-bridge below it.
  stdfs::path bridge() const { return resources() / "[quillbarrow]" / "discord-bridge"; }
  stdfs::path cfg() const { return server() / "server.cfg"; }

  // The console actions txAdmin was sent, as "action parameter".
  std::vector<std::string> console_actions() const {
    // Built from every request the fake has received since the test began, in order of arrival. A
    // later check in the same test therefore sees the earlier actions again at the front of the
    // list.
    std::vector<std::string> actions;
    for (const auto& request : txadmin_.requests_to("/fxserver/commands")) {
      const Json body = Json::parse(request.body);
      // The space is added even when the parameter is empty, which is why the expected text for a
      // refresh is "refresh_res " with a space at its end.
      actions.push_back(body["action"].get<std::string>() + " " + body["parameter"].get<std::string>());
    }
    return actions;
  }

  testing::TempDir server_;
  testing::BotHarness bot_;
  FakeTxAdmin txadmin_;
  FakeRelayService relay_;
  // Takes its address from relay_, and members are built in the order they are declared, so relay_
  // has to stay above this line.
  api::RelayClient relay_client_{relay_.base_url(), api::RelayClientSettings{5s}};
};

// The block as it looks after a file that ends with a line break: the leading break then makes a
// blank line. After a file without one, the same break merely ends the last line and no blank line
// appears.
const std::string kBlock9870 = "\n# QuillBarrow Discord Bridge\nset quillbarrow_bridge_port \"9870\"\nensure discord-bridge\n";

// Each row is one server.cfg before and after an install. Two lines are looked for separately, the
// port line and the ensure line, and what is found is neither changed nor repeated. The heading
// comes along when the port line has to be added, but not when the ensure line alone is missing.
TEST_F(BridgeResource, InstallWritesTheFilesAndWhatIsMissingOfTheBlock) {
  struct Row {
    std::string name;
    std::optional<std::string> cfg_before;  // none: no server.cfg
    std::optional<std::uint16_t> port;
    std::string port_in_files;
    std::optional<std::string> cfg_after;
  };
  // The port asked for goes into the files even where server.cfg keeps another one: with 9999
  // asked and 9870 already in the file, config.lua says 9999 and server.cfg still says 9870.
  const Row rows[] = {
      {"no port: the bridge's own", "sv_hostname \"x\"\n", std::nullopt, "9870", "sv_hostname \"x\"\n" + kBlock9870},
      {"a last line without its line break", "ensure chat", 9871, "9871",
       "ensure chat\n# QuillBarrow Discord Bridge\nset quillbarrow_bridge_port \"9871\"\nensure discord-bridge\n"},
      {"a port line already there stays as it is", "set quillbarrow_bridge_port \"9870\"\nensure discord-bridge\n", 9999,
       "9999", "set quillbarrow_bridge_port \"9870\"\nensure discord-bridge\n"},
      {"a commented ensure line counts", "# ensure discord-bridge\n", std::nullopt, "9870",
       "# ensure discord-bridge\n\n# QuillBarrow Discord Bridge\nset quillbarrow_bridge_port \"9870\"\n"},
      {"only the ensure line missing, after a line without its break", "set quillbarrow_bridge_port 9870", std::nullopt,
       "9870", "set quillbarrow_bridge_port 9870\nensure discord-bridge\n"},
      {"no server.cfg: none made", std::nullopt, std::nullopt, "9870", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one server folder, so files left by the row before could pass for freshly
    // written ones. Removing server.cfg also sets the scene for the row that has none.
    stdfs::remove_all(bridge());
    stdfs::remove(cfg());
    if (row.cfg_before) write(cfg(), *row.cfg_before);

    auto installed = install(row.port);
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(text_of(bridge() / "config.lua"),
              fmt::format("Config.Port = {0} -- {0}\n", row.port_in_files));
    EXPECT_EQ(text_of(bridge() / "client" / "main.lua"), "print('client')\n");
    EXPECT_EQ(text_of(bridge() / "fxmanifest.lua"), "fx_version 'cerulean'\n");
    EXPECT_EQ(text_of(bridge() / ".quillbarrow-version"), "1.2.0");
    // Both sides are optional, so the last row passes only if the install made no server.cfg: none
    // has to equal none.
    EXPECT_EQ(text_of(cfg()), row.cfg_after);
  }
}

TEST_F(BridgeResource, TheDefaultPortFollowsAMovedBridge) {
  // The variable is set after the fixture has been built, so the default port has to be read when
  // the install runs and not once at start. ScopedEnv limits the change to this test.
  const testing::ScopedEnv moved("QUILLBARROW_BRIDGE_PORT", "9911");
  // An empty server.cfg is still a file, so it gets the block, and the block's leading break
  // becomes the first line.
  write(cfg(), "");
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(text_of(bridge() / "config.lua"), "Config.Port = 9911 -- 9911\n");
  EXPECT_EQ(text_of(cfg()), "\n# QuillBarrow Discord Bridge\nset quillbarrow_bridge_port \"9911\"\nensure discord-bridge\n");
}

TEST_F(BridgeResource, AnUpdateTakesThePortThatServerCfgNames) {
  write(cfg(), "set quillbarrow_bridge_port \"9870\"\n");
  // Sets the two places against each other: server.cfg keeps 9870 while the files get 9999. The
  // update below can then show which of the two it follows.
  ASSERT_TRUE(install(9999).ok());
  EXPECT_EQ(text_of(bridge() / "config.lua"), "Config.Port = 9999 -- 9999\n");

  // Only the bundle moves to 1.3.0 while the version path still answers 1.2.0, so the version file
  // checked below has to come from the bundle itself.
  serve_bundle(usual_files(), "1.3.0");
  auto updated = update();
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(text_of(bridge() / "config.lua"), "Config.Port = 9870 -- 9870\n");
  EXPECT_EQ(text_of(bridge() / ".quillbarrow-version"), "1.3.0");
  // The update leaves server.cfg alone.
  EXPECT_EQ(text_of(cfg()), "set quillbarrow_bridge_port \"9870\"\nensure discord-bridge\n");
}

TEST_F(BridgeResource, FailedInstallsAndUpdatesSayWhyAndNeverLookInstalled) {
  struct Row {
    std::string name;
    std::function<void(BridgeResource&)> arrange;
    std::optional<std::uint16_t> port;
    std::string error;  // a prefix
    bool bridge_folder_left;
  };
  // The last column tells how far an install got. A bad port and a missing resources folder stop
  // it before the bridge folder is made; a failed fetch or a refused entry leaves that folder
  // behind, but empty.
  const Row rows[] = {
      {"port 0", {}, 0, "Invalid bridge port: 0", false},
      {"no resources folder", [](BridgeResource& t) { stdfs::remove_all(t.resources()); }, std::nullopt,
       "Server resources directory not found", false},
      {"the bundle cannot be fetched",
       [](BridgeResource& t) { t.relay_.answer("GET", kBundlePath, FakeAnswer::failure(Json{{"code", "INTERNAL"}, {"message", "down"}}, 500)); },
       std::nullopt, "Failed to fetch bridge resource from server: down", true},
      {"an entry that climbs out",
       [](BridgeResource& t) { t.serve_bundle(Json{{"fxmanifest.lua", file_json("m")}, {"../x", file_json("x")}}); },
       std::nullopt, "Failed to write ../x: ", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // One row deletes the resources folder and others change the relay's answer, so the folder and
    // the bundle are set up afresh before each row is arranged.
    stdfs::remove_all(server());
    stdfs::create_directories(resources());
    serve_bundle(usual_files());
    if (row.arrange) row.arrange(*this);
    // Counted after the row has been arranged, so a difference further down can come from the
    // install alone.
    const std::size_t txadmin_requests = txadmin_.requests().size();

    auto installed = install(row.port);
    ASSERT_FALSE(installed.ok());
    // Compares just the start of the message, since what follows the prefix may depend on the
    // system. A message shorter than the prefix fails the comparison as well.
    EXPECT_EQ(installed.error().substr(0, row.error.size()), row.error) << installed.error();
    EXPECT_EQ(stdfs::exists(bridge()), row.bridge_folder_left);
    EXPECT_EQ(tree_of(bridge()), std::vector<std::string>());
    // This is where "../x" would land: one step up from discord-bridge is the [quillbarrow]
    // folder.
    EXPECT_FALSE(stdfs::exists(resources() / "[quillbarrow]" / "x"));
    // Port 0 has to be refused before txAdmin is asked anything. Rows without a port skip this
    // check, because an empty optional does not equal 0.
    if (row.port == 0) {
      EXPECT_EQ(txadmin_.requests().size(), txadmin_requests);
    }
    if (row.bridge_folder_left) {
      // The folder that a failed install leaves behind holds no manifest, and without one status
      // must not call the bridge installed.
      auto reported = status();
      ASSERT_TRUE(reported.ok()) << reported.error();
      EXPECT_FALSE(reported->installed);
    }
  }

  // A folder alone does not make an install. The relay still hands out the bundle with "../x" from
  // the last row, so the error also shows that the missing install is noticed before any entry is
  // judged.
  stdfs::create_directories(bridge());
  auto updated = update();
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error(), "Bridge resource is not installed");
}

TEST(BridgeFiles, EntryPathsStayInsideTheBridgeFolder) {
  struct Row {
    std::string entry;
    std::optional<std::string> written;  // where, relative to the bridge folder; none: refused
    std::string reason;
  };
  // Backslashes count as separators on every platform, so "sub\\win\\x.lua" lands in sub/win.
  // Paths are judged part by part and not tidied up first: "a\\..\\x" would end up inside the
  // folder and is still refused for its dot part. The bytes c2 85 are the UTF-8 form of the
  // control character U+0085.
  const Row rows[] = {
      {"sub/dir/x.lua", "sub/dir/x.lua", ""},
      {"sub\\win\\x.lua", "sub/win/x.lua", ""},
      {"../x", std::nullopt, kEntryDotPart},
      {"a\\..\\x", std::nullopt, kEntryDotPart},
      {"a\\..\\..\\x", std::nullopt, kEntryDotPart},
      {"./x", std::nullopt, kEntryDotPart},
      {"/abs", std::nullopt, kEntryAbsolute},
      {"\\abs", std::nullopt, kEntryAbsolute},
      {"\\\\host\\share\\x", std::nullopt, kEntryAbsolute},
      {"C:x", std::nullopt, kEntryDrive},
      {"c:\\x", std::nullopt, kEntryDrive},
      {"a//b", std::nullopt, kEntryEmptyPart},
      {"a/", std::nullopt, kEntryEmptyPart},
      {"", std::nullopt, kEntryEmptyPart},
      {std::string("x\x01"), std::nullopt, kEntryControl},
      {"x\nfxmanifest.lua", std::nullopt, kEntryControl},
      {"x\xc2\x85", std::nullopt, kEntryControl},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.entry);
    // A new folder for each row, so the tree compared at the end holds nothing from an earlier
    // one.
    testing::TempDir dir;
    const stdfs::path bridge = dir / "resources" / "discord-bridge";
    stdfs::create_directories(bridge);
    // A good manifest accompanies each tested entry. It shows that a good entry does not keep the
    // rest from being written, and that a bad one stops the whole bundle.
    const std::map<std::string, api::FivemResourceFile> files = {{row.entry, {"content", false, {}}},
                                                                 {"fxmanifest.lua", {"m", false, {}}}};
    auto written = write_bridge_files(bridge, files, 9870);
    if (row.written) {
      ASSERT_TRUE(written.ok()) << written.error();
      // Read back through the path with forward slashes, which proves that the sub-folders were
      // made and that no file with backslashes in its name was.
      EXPECT_EQ(text_of(bridge / *row.written), "content");
      EXPECT_EQ(text_of(bridge / "fxmanifest.lua"), "m");
    } else {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error(), fmt::format(kWriteBridgeFileFailed, shown_bridge_entry(row.entry), row.reason));
      // Refused before anything is written: not even the manifest.
      EXPECT_EQ(tree_of(dir.path()), (std::vector<std::string>{"resources", "resources/discord-bridge"}));
    }
  }
}

TEST(BridgeFiles, NothingIsWrittenThroughALink) {
  testing::TempDir dir;
  const stdfs::path bridge = dir / "bridge";
  const stdfs::path users = dir / "users";
  stdfs::create_directories(bridge);
  stdfs::create_directories(users);
  write(users / "notes.txt", "mine");
  // Two kinds of link inside the bridge folder, both leading to the user's own files: one in the
  // place of a file, one in the place of a sub-folder. They are treated differently below.
  stdfs::create_symlink(users / "notes.txt", bridge / "fxmanifest.lua");
  stdfs::create_symlink(users, bridge / "client");

  // A link in a file's place is replaced; the file it led to stays as it was.
  ASSERT_TRUE(write_bridge_files(bridge, {{"fxmanifest.lua", {"manifest", false, {}}}}, 9870).ok());
  // Checks the link itself and not what it leads to. If the write had gone through the link, it
  // would still be here and notes.txt would hold the manifest's text.
  EXPECT_FALSE(stdfs::is_symlink(bridge / "fxmanifest.lua"));
  EXPECT_EQ(text_of(bridge / "fxmanifest.lua"), "manifest");
  EXPECT_EQ(text_of(users / "notes.txt"), "mine");

  // A linked sub-folder is refused.
  auto through = write_bridge_files(bridge, {{"client/main.lua", {"x", false, {}}}}, 9870);
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error(), "Failed to write client/main.lua: client is a link, and nothing is written through one");
  // The refusal came before the write: had main.lua passed through the linked folder, it would be
  // listed here.
  EXPECT_EQ(tree_of(users), std::vector<std::string>{"notes.txt"});
}

TEST(BridgeFiles, AWriteThatFailsPartWayLeavesNoManifest) {
  // One of three entries cannot be written: a folder stands in its place. The manifest goes last
  // also where the bundle's order puts it before that entry.
  for (const std::string blocked : {"b.lua", "z.lua"}) {
    SCOPED_TRACE(blocked);
    testing::TempDir dir;
    const stdfs::path bridge = dir / "bridge";
    // Makes a folder with the blocked file's name. The file inside keeps it from being empty, so a
    // plain remove cannot clear the place for the new file.
    write(bridge / blocked / "keep", "k");
    const std::map<std::string, api::FivemResourceFile> files = {
        {"a.lua", {"a", false, {}}}, {blocked, {"b", false, {}}}, {"fxmanifest.lua", {"m", false, {}}}};
    auto written = write_bridge_files(bridge, files, 9870);
    ASSERT_FALSE(written.ok());
    // rfind with position 0 looks at the start alone, so this is a test for the prefix. The
    // system's own reason behind it is left open.
    EXPECT_EQ(written.error().rfind("Failed to write " + blocked + ": ", 0), 0U) << written.error();
    // The manifest is what makes the bridge count as installed, so a half-written folder must not
    // have one. Files written before the failure are not taken back, as a.lua shows.
    EXPECT_FALSE(stdfs::exists(bridge / "fxmanifest.lua"));
    EXPECT_EQ(text_of(bridge / "a.lua"), "a");
  }
}

TEST(BridgeCfg, TheUpdateReadsThePortOfTheFirstPortLine) {
  struct Row {
    std::string name;
    std::string text;
    std::optional<std::uint16_t> port;
  };
  // White space and quotes around the number are stripped, however many quotes there are, and so
  // is a repeated prefix: taking it off "set quillbarrow_bridge_portset quillbarrow_bridge_port
  // 9999" twice leaves 9999. 70000 does not fit into 16 bits and is refused, not wrapped round to
  // 4464. Once a first port line is found it decides, even when its value is unusable.
  const Row rows[] = {
      {"quoted", "set quillbarrow_bridge_port \"9999\"\n", 9999},
      {"bare, with a plus", "  set quillbarrow_bridge_port +9999  \n", 9999},
      {"quotes doubled", "set quillbarrow_bridge_port \"\"9999\"\"", 9999},
      {"letters", "set quillbarrow_bridge_port \"abc\"\n", std::nullopt},
      {"negative", "set quillbarrow_bridge_port -1\n", std::nullopt},
      {"over 65535", "set quillbarrow_bridge_port 70000\n", std::nullopt},
      {"0 reaches nothing", "set quillbarrow_bridge_port \"0\"\n", std::nullopt},
      {"the prefix twice", "set quillbarrow_bridge_portset quillbarrow_bridge_port 9999\n", 9999},
      {"no such line", "ensure discord-bridge\n# set quillbarrow_bridge_port 9999\n", std::nullopt},
      {"a later line is not looked at", "set quillbarrow_bridge_port x\nset quillbarrow_bridge_port 9999\n",
       std::nullopt},
      {"CRLF", "sv_x 1\r\nset quillbarrow_bridge_port \"9998\"\r\n", 9998},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(bridge_port_in_cfg(row.text), row.port);
  }

  testing::TempDir dir;
  // The second argument is the fallback for a file that gives no port. A server.cfg that is not
  // there is no error for the caller.
  EXPECT_EQ(bridge_port_from_cfg(dir / "missing.cfg", 9870), 9870);
  write(dir / "latin1.cfg", "set quillbarrow_bridge_port 9999\n# caf\xe9\n");
  // The lone byte e9 is not valid UTF-8, so the file as a whole does not count as text. Its good
  // port line is not used either, and the fallback 9871 comes back instead of 9999.
  EXPECT_EQ(bridge_port_from_cfg(dir / "latin1.cfg", 9871), 9871);
  stdfs::create_directories(dir / "folder.cfg");
  // The path exists here but is a folder, so reading it fails, and that too ends in the fallback.
  EXPECT_EQ(bridge_port_from_cfg(dir / "folder.cfg", 9870), 9870);
  write(dir / "good.cfg", "set quillbarrow_bridge_port 9999\n");
  EXPECT_EQ(bridge_port_from_cfg(dir / "good.cfg", 9870), 9999);
}

TEST_F(BridgeResource, UninstallRemovesTheFolderAndTheBlocksLines) {
  // Installs first and then replaces server.cfg with an edited one, so the uninstall meets lines
  // that the install never wrote in this form: indented, with CRLF, out of order, and with start
  // in place of ensure.
  ASSERT_TRUE(install().ok());
  write(cfg(),
        "sv_hostname \"x\"\r\n# QuillBarrow Discord Bridge\r\nensure chat\r\n  set quillbarrow_bridge_port \"9870\"\r\n"
        "start discord-bridge\r\nensure discord-bridge\r\n# ensure discord-bridge\r\nensure discord-bridge-extra\r\n");
  // An uncommon mode, so that a server.cfg written anew with default permissions would be noticed.
  stdfs::permissions(cfg(), stdfs::perms(0640));
  auto removed = uninstall();
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(stdfs::exists(bridge()));
  EXPECT_TRUE(stdfs::exists(resources() / "[quillbarrow]"));
  // The lines left over are joined with plain \n and no break after the last, so CRLF and the
  // final break are gone. The commented ensure line stays, and so does discord-bridge-extra, whose
  // name merely begins with the bridge's.
  EXPECT_EQ(text_of(cfg()), "sv_hostname \"x\"\nensure chat\n# ensure discord-bridge\nensure discord-bridge-extra");
  EXPECT_EQ(stdfs::status(cfg()).permissions(), stdfs::perms(0640));

  // Installed into a file that ended with its line break, uninstalled again: the blank line the
  // install put before its block stays.
  write(cfg(), "a\n");
  ASSERT_TRUE(install().ok());
  ASSERT_TRUE(uninstall().ok());
  // The install made "a", an empty line and the three lines of its block. Taking the block away
  // leaves "a" and the empty line, and joining those two gives "a\n", the text the file began
  // with.
  EXPECT_EQ(text_of(cfg()), "a\n");

  // Without a server.cfg both commands still succeed, and neither of them makes the file.
  stdfs::remove(cfg());
  ASSERT_TRUE(install().ok());
  ASSERT_TRUE(uninstall().ok());
  EXPECT_FALSE(stdfs::exists(cfg()));
  EXPECT_FALSE(stdfs::exists(bridge()));
}

TEST_F(BridgeResource, UninstallRemovesALinkedBridgeFolderButNotWhatItLeadsTo) {
  const stdfs::path elsewhere = server_.path() / "elsewhere";
  write(elsewhere / "fxmanifest.lua", "mine");
  // No install runs in this test, so the folder that is to hold the link has to be made by hand.
  stdfs::create_directories(bridge().parent_path());
  stdfs::create_directory_symlink(elsewhere, bridge());
  ASSERT_TRUE(uninstall().ok());
  // Plain exists would follow the link and answer for its target. symlink_status asks about the
  // link itself, which is what has to be gone.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(bridge())));
  EXPECT_EQ(text_of(elsewhere / "fxmanifest.lua"), "mine");
}

TEST_F(BridgeResource, StatusComparesTheInstalledVersionWithTheLatest) {
  struct Row {
    std::string name;
    bool manifest;
    std::optional<std::string> version_file;
    bool relay_reachable;
    std::string expected;
    std::string log_line;
  };
  // An update is offered when the bridge is installed, the latest version is known and the
  // installed one is different or unknown. If the relay gives no version, nothing is offered and
  // status still succeeds. Without a manifest the version file is ignored: 1.1.0 is on disk, yet
  // installed_version is null.
  const Row rows[] = {
      {"up to date, a line break after the version", true, "1.2.0\n", true,
       R"({"installed":true,"installed_version":"1.2.0","latest_version":"1.2.0","update_available":false})",
       R"(Bridge status: installed=true, installed_version=Some("1.2.0"), latest_version=Some("1.2.0"))"},
      {"older", true, "1.1.0", true,
       R"({"installed":true,"installed_version":"1.1.0","latest_version":"1.2.0","update_available":true})",
       R"(Bridge status: installed=true, installed_version=Some("1.1.0"), latest_version=Some("1.2.0"))"},
      {"no version file", true, std::nullopt, true,
       R"({"installed":true,"installed_version":null,"latest_version":"1.2.0","update_available":true})",
       R"(Bridge status: installed=true, installed_version=None, latest_version=Some("1.2.0"))"},
      {"relay unreachable", true, std::nullopt, false,
       R"({"installed":true,"installed_version":null,"latest_version":null,"update_available":false})",
       "Bridge status: installed=true, installed_version=None, latest_version=None"},
      {"a version file but no manifest", false, "1.1.0", true,
       R"({"installed":false,"installed_version":null,"latest_version":"1.2.0","update_available":false})",
       R"(Bridge status: installed=false, installed_version=None, latest_version=Some("1.2.0"))"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new capture for each row, so a line logged for an earlier one cannot satisfy the check.
    testing::LogCapture log;
    stdfs::remove_all(bridge());
    stdfs::create_directories(bridge());
    if (row.manifest) write(bridge() / "fxmanifest.lua", "m");
    if (row.version_file) write(bridge() / ".quillbarrow-version", *row.version_file);
    if (row.relay_reachable) {
      // Has to be set again each time, because the row after the unreachable relay needs the good
      // answer back.
      serve_version("1.2.0");
    } else {
      relay_.answer("GET", kVersionPath, FakeAnswer::status_only(503));
    }
    auto reported = status();
    ASSERT_TRUE(reported.ok()) << reported.error();
    // Compared as text, which also fixes the order of the fields and that an unknown version is
    // written as null and not left out.
    EXPECT_EQ(encode_record(*reported).dump(), row.expected);
    EXPECT_TRUE(log.contains(row.log_line)) << log.text();
    EXPECT_TRUE(log.contains("quillbarrow_host_lib::commands::discord_bot")) << log.text();
  }
}

TEST(BridgeStatusText, TheVersionFileIsTextWithoutTheWhiteSpaceAround) {
  // An empty file gives an empty version, which is not the same as none: none is kept for bytes
  // that are not valid UTF-8, such as a lone ff.
  EXPECT_EQ(installed_version_text(" 1.2.0\r\n"), "1.2.0");
  EXPECT_EQ(installed_version_text(""), "");
  EXPECT_EQ(installed_version_text("1.2\xff"), std::nullopt);
  // The form used in the status log line: a known version stands in quotes inside Some(...), with
  // its own quotes escaped, and an unknown one is the bare word None.
  EXPECT_EQ(shown_version(std::string("a\"b")), R"(Some("a\"b"))");
  EXPECT_EQ(shown_version(std::nullopt), "None");
}

TEST_F(BridgeResource, ConsoleActionsGoToTxAdminAndTheirFailuresOnlyWarn) {
  ASSERT_TRUE(install().ok());
  // An install first has txAdmin refresh its list of resources and then start the bridge.
  EXPECT_EQ(console_actions(), (std::vector<std::string>{"refresh_res ", "ensure_res discord-bridge"}));
  const auto sent = txadmin_.requests_to("/fxserver/commands");
  ASSERT_EQ(sent.size(), 2U);
  // Measured where the requests arrive, so it proves that the bot waited between the refresh and
  // the ensure and did not send them back to back.
  EXPECT_GE(sent[1].received - sent[0].received, kRefreshPause);

  ASSERT_TRUE(update().ok());
  ASSERT_TRUE(uninstall().ok());
  // The first two actions are still those of the install. The update adds a single ensure without
  // a refresh, and the uninstall adds a stop.
  EXPECT_EQ(console_actions(), (std::vector<std::string>{"refresh_res ", "ensure_res discord-bridge",
                                                         "ensure_res discord-bridge", "stop_res discord-bridge"}));

  struct Row {
    std::string name;
    TxAdminFault fault;
    std::string reason;
  };
  const Row rows[] = {
      {"a 500", TxAdminFault::server_error(), "HTTP 500 Internal Server Error: "},
      {"a logout, again after the renewal", TxAdminFault::logout(), "no session"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::LogCapture log;
    // The fault covers the console path alone, so the login and the server settings still work and
    // the commands can do their work on disk. It stays in place for all three commands until it is
    // cleared.
    txadmin_.fault("/fxserver/commands", row.fault);
    ASSERT_TRUE(install().ok());
    ASSERT_TRUE(update().ok());
    ASSERT_TRUE(uninstall().ok());
    txadmin_.clear_faults();
    // The four warnings together cover the three commands: two come from the install, one from the
    // update and one from the uninstall. Each has to carry the reason txAdmin gave.
    for (const char* warning : {"Failed to refresh resources: ", "Failed to ensure discord-bridge: ",
                                "Failed to ensure discord-bridge after update: ", "Failed to stop discord-bridge: "}) {
      EXPECT_TRUE(log.contains(std::string("[WARN]")));
      EXPECT_TRUE(log.contains(warning + row.reason)) << warning << "\n" << log.text();
    }
  }
}

TEST_F(BridgeResource, TxAdminsErrorsPassThroughEveryCommand) {
  struct Row {
    std::string name;
    std::function<void(BridgeResource&)> arrange;
    std::string error;  // a prefix
  };
  const Row rows[] = {
      {"no configuration", [](BridgeResource& t) { t.bot_.sql("DELETE FROM quillbarrow_bot_config;"); },
       "No bot configuration found"},
      {"no port", [](BridgeResource& t) { t.bot_.sql("UPDATE quillbarrow_bot_config SET txadmin_port = NULL;"); },
       "txAdmin port not configured"},
      {"refused login", [](BridgeResource& t) { t.txadmin_.set_credentials("admin", "another"); },
       "txAdmin authentication failed: "},
      {"settings without a data path", [](BridgeResource& t) { t.point_txadmin_at(Json{{"cfgPath", "server.cfg"}}); },
       "Server data path not found in txAdmin response. storedConfigs present: true, server present: true, "
       "dataPath value: None"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Repairs what the row before has broken. Without it the first row's deleted configuration
    // would make each later row fail with the first row's error.
    SetUp();
    row.arrange(*this);
    // The commands run here, one after the other in the order listed, and just their errors are
    // kept. Status is among them because it needs the server folder from txAdmin too.
    const std::vector<std::pair<std::string, std::optional<std::string>>> errors = {
        {"install", error_of(install())},
        {"update", error_of(update())},
        {"uninstall", error_of(uninstall())},
        {"status", error_of(status())},
        {"server path", error_of(discord_bot_get_server_path(bot_.context()))},
    };
    for (const auto& [command, error] : errors) {
      SCOPED_TRACE(command);
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->substr(0, row.error.size()), row.error) << *error;
    }
    // Not even the [quillbarrow] folder may exist, so the server path has to be settled before an
    // install makes anything on disk.
    EXPECT_EQ(tree_of(resources()), std::vector<std::string>());
    EXPECT_TRUE(console_actions().empty());
  }
}

TEST_F(BridgeResource, TheServerPathIsWhatTxAdminStores) {
  // The folder need not exist on this machine: the path is handed on as txAdmin stores it, without
  // a look at the disk. A missing cfgPath becomes "server.cfg", while a missing dataPath is an
  // error, as the table above shows.
  point_txadmin_at(Json{{"dataPath", "/srv/game"}, {"cfgPath", "cfg/server.cfg"}});
  auto paths = discord_bot_get_server_path(bot_.context());
  ASSERT_TRUE(paths.ok()) << paths.error();
  EXPECT_EQ(encode_record(*paths).dump(), R"({"data_path":"/srv/game","cfg_path":"cfg/server.cfg"})");
  point_txadmin_at(Json{{"dataPath", "/srv/game"}});
  EXPECT_EQ(encode_record(*discord_bot_get_server_path(bot_.context())).dump(),
            R"({"data_path":"/srv/game","cfg_path":"server.cfg"})");
}

TEST_F(BridgeResource, AnInstallAndAnUninstallAtOnceEndInOneStateOrTheOther) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    write(cfg(), "sv_hostname \"x\"\n");
    // Even rounds start without the bridge and odd ones with it installed, so the uninstall meets
    // both an empty place and a finished install.
    const bool install_first = round % 2 == 0;
    if (!install_first) {
      ASSERT_TRUE(install().ok());
    }
    // Each thread writes a result of its own, and both are read after the joins, so the results
    // themselves need no lock.
    Result<void> installed;
    Result<void> removed;
    std::thread installer([&] { installed = install(); });
    std::thread remover([&] { removed = uninstall(); });
    installer.join();
    remover.join();
    ASSERT_TRUE(installed.ok()) << installed.error();
    ASSERT_TRUE(removed.ok()) << removed.error();

    const std::string cfg_text = text_of(cfg()).value_or("");
    // Whichever command ended last decides, and the folder and server.cfg have to agree on it. A
    // folder with some of its files, or a block without its folder, would mean that the two
    // commands had mixed.
    if (stdfs::exists(bridge())) {
      EXPECT_EQ(tree_of(bridge()), (std::vector<std::string>{".quillbarrow-version", "client", "client/main.lua",
                                                              "config.lua", "fxmanifest.lua"}));
      // The search begins at the port line because the text before it can vary: an uninstall that
      // ran first may have taken the file's final break, and then the install leaves no blank line
      // above its heading.
      EXPECT_NE(cfg_text.find("\nset quillbarrow_bridge_port \"9870\"\nensure discord-bridge\n"), std::string::npos)
          << cfg_text;
    } else {
      // An uninstall after the install keeps the blank line the install put before its block.
      EXPECT_TRUE(cfg_text == "sv_hostname \"x\"" || cfg_text == "sv_hostname \"x\"\n") << cfg_text;
    }
    stdfs::remove_all(bridge());
  }
}

// Three editors change the same server.cfg at once. Each reads the file, adds its lines and writes
// it back, so without a turn for each, the last writer would drop what the others had added in
// between. The check is therefore that one line of each editor survives.
TEST(BridgeCfg, AnInstallRacingTheOtherEditorsKeepsEveryEdit) {
  testing::TempDir dir;
  const stdfs::path cfg = dir / "server.cfg";
  const auto quiet = [](const std::string&) {};
  // A lost edit depends on timing and may not show in a single round, so the race is run many
  // times, each time from the same short file.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    write(cfg, "sv_hostname \"x\"\n");
    Result<void> bridge_added;
    Result<void> framework_added;
    bool relay_synced = false;
    std::thread bridge([&] { bridge_added = add_bridge_to_server_cfg(cfg, 9870); });
    // This editor and the next are given the server folder and find server.cfg in it themselves,
    // while the bridge's editor is given the file. All three still have to exclude each other.
    std::thread framework(
        [&] { framework_added = framework::sync_framework_server_cfg(dir.path().string(), "key", "rcon", quiet); });
    std::thread relay([&] { relay_synced = fxserver::sync_server_cfg(dir.path().string(), 64, std::nullopt, quiet).ok(); });
    bridge.join();
    framework.join();
    relay.join();
    ASSERT_TRUE(bridge_added.ok()) << bridge_added.error();
    ASSERT_TRUE(framework_added.ok()) << framework_added.error();
    ASSERT_TRUE(relay_synced);
    const std::string text = text_of(cfg).value_or("");
    EXPECT_NE(text.find("set quillbarrow_bridge_port \"9870\""), std::string::npos) << text;
    EXPECT_NE(text.find(framework::kApiKeyConvar), std::string::npos) << text;
    EXPECT_NE(text.find("sv_maxclients 64"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qbh::discord_bot
