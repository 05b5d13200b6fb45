/*
 * Runs the player count and installed version queries against an HTTP server inside the test
 * process. FakeFxServer listens on a free loopback port and publishes it in an environment
 * variable, which the queries read to build their address; tests for a server that is down put an
 * unused port there instead. The version query asks the running server first and falls back to
 * folder names, so its tests control both the reply and a folder tree. The last tests cover the
 * reply parsers and the command declarations directly.
 */
#include "commands/fxserver/status_commands.hpp"
#include "fxserver/server_status.hpp"

#include "command_layer/command_table.hpp"
#include "platform/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// A stand-in FXServer on 127.0.0.1 answering "/info.json" from a script; the port variable points
// the commands at it for the fixture's lifetime.
class FakeFxServer {
 public:
  // Bounds the destructor's wait for the accept loop; the constructor does not wait.
  static constexpr std::chrono::seconds kStartLimit{10};
  static constexpr std::chrono::milliseconds kStartPoll{5};

  FakeFxServer() {
    // Runs on a server thread, so the scripted reply is read under the mutex. The mutex stays held
    // during a delay, which means answer() blocks until a delayed reply has been prepared.
    server_.Get("/info.json", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      if (delay_) std::this_thread::sleep_for(*delay_);
      response.status = status_;
      response.set_content(body_, "application/json");
    });
    // Binding comes first because both later steps need it: the thread listens on the bound
    // socket, and the variable has to carry the port the system picked.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket listens from the bind on, so requests queue until the accept loop runs.
    env_ = std::make_unique<ScopedEnv>(platform::peers::kFxServerPortVariable, std::to_string(port_));
  }
  ~FakeFxServer() {
    // stop() is a no-op until the loop runs, and join() would then wait forever.
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    // Matters for a test that finishes before the thread has reached its accept loop.
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kStartPoll);
    }
    // Stopping ends the accept loop and lets the thread return, so it must come before the join.
    // The join itself is required, since destroying a thread that is still joinable terminates the
    // program.
    server_.stop();
    thread_.join();
  }
  // The handler and the thread both hold a pointer to this object, so it must stay at one address.
  // Deleting the copies also leaves it without moves.
  FakeFxServer(const FakeFxServer&) = delete;
  FakeFxServer& operator=(const FakeFxServer&) = delete;

  // Replaces status and body together under the lock, so a request never sees the new status with
  // the old body. Later requests get the same reply until the next call.
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  void delay(std::chrono::milliseconds wait) { delay_ = wait; }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_ = "{}";
  std::optional<std::chrono::milliseconds> delay_;
  int port_ = 0;
  // Held by pointer because the port is known only after the bind in the constructor's body. As
  // the last member it is destroyed first, once the destructor has already stopped the server.
  std::unique_ptr<ScopedEnv> env_;
};

// A port on 127.0.0.1 that nothing listens on: bound once and released.
std::string closed_port() {
  // The socket is bound but never set to listen, so a later connection to its port finds nobody
  // there.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port field is still zero, which asks the system to choose a free port.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Overwrites the address with the one actually bound, which is the only way to learn the chosen
  // port.
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  // The port is stored in network byte order. Without the conversion, 30120 would read as 43125 on
  // a little-endian machine.
  return std::to_string(ntohs(address.sin_port));
}

// A folder counts as an installed artifact when it holds run.sh, so a file with that name is all
// the tests need.
void make_artifact(const stdfs::path& folder) { write_text(folder / "run.sh", "#!/bin/sh\n"); }

// ---------------------------------------------------------------------------------------------------
// Player count.

struct CountCase {
  std::string body;
  std::string expected;  // the reply's JSON, or the start of the error text
  // Selects the comparison: a success must match the whole reply, a failure only the start of its
  // message, because the parser's own wording may follow.
  bool fails = false;
};

TEST(FxServerPlayerCount, RepliesAndParseFailures) {
  FakeFxServer fake;
  // Absent and null fields give the defaults of 0 players, a limit of 32 and no name. The limit
  // arrives as text, and text that is not a signed 32-bit number also falls back to 32:
  // "2147483648" is one too large, and " 48" starts with a space. A limit sent as a JSON number is
  // an error instead, as is a repeated field that the query reads.
  const std::vector<CountCase> cases = {
      {R"({"clients": 3, "sv_maxclients": "64", "hostname": "Quill RP", "server": "x"})",
       R"({"players":3,"maxPlayers":64,"serverName":"Quill RP"})"},
      {R"({"vars": {"a": 1}})", R"({"players":0,"maxPlayers":32,"serverName":null})"},
      {R"({"clients": null, "sv_maxclients": null, "hostname": null})",
       R"({"players":0,"maxPlayers":32,"serverName":null})"},
      {R"({"sv_maxclients": "sixty-four"})", R"({"players":0,"maxPlayers":32,"serverName":null})"},
      {R"({"sv_maxclients": "-1"})", R"({"players":0,"maxPlayers":-1,"serverName":null})"},
      {R"({"sv_maxclients": "+48"})", R"({"players":0,"maxPlayers":48,"serverName":null})"},
      {R"({"sv_maxclients": "-2147483648"})", R"({"players":0,"maxPlayers":-2147483648,"serverName":null})"},
      {R"({"sv_maxclients": "2147483648"})", R"({"players":0,"maxPlayers":32,"serverName":null})"},
      {R"({"sv_maxclients": " 48"})", R"({"players":0,"maxPlayers":32,"serverName":null})"},
      {R"({"sv_maxclients": "+-48"})", R"({"players":0,"maxPlayers":32,"serverName":null})"},
      {R"({"sv_maxclients": "48.0"})", R"({"players":0,"maxPlayers":32,"serverName":null})"},
      {R"({"clients": 2147483647})", R"({"players":2147483647,"maxPlayers":32,"serverName":null})"},
      // An unread key given twice does not matter.
      {R"({"vars": 1, "vars": 2, "clients": 1})", R"({"players":1,"maxPlayers":32,"serverName":null})"},
      {R"({"sv_maxclients": 64})", "Failed to parse FXServer response: invalid type: integer `64`, expected a string", true},
      {R"({"clients": 1.5})", "Failed to parse FXServer response: invalid type: floating point `1.5`, expected i32", true},
      {R"({"clients": 2147483648})", "Failed to parse FXServer response: invalid value: integer `2147483648`, expected i32", true},
      {R"({"clients": 1, "clients": 2})", "Failed to parse FXServer response: duplicate field `clients`", true},
      {R"({"hostname": 5})", "Failed to parse FXServer response: invalid type: integer `5`, expected a string", true},
      {R"([1, 2])", "Failed to parse FXServer response: invalid type: sequence, expected struct InfoResponse", true},
      {"not json", "Failed to parse FXServer response: ", true},
      {"", "Failed to parse FXServer response: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake.answer(200, c.body);
    auto result = fxserver::get_fxserver_player_count();
    if (c.fails) {
      ASSERT_FALSE(result.ok()) << result->dump();
      EXPECT_EQ(result.error().rfind(c.expected, 0), 0U) << result.error();
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->dump(), c.expected);
    }
  }
}

TEST(FxServerPlayerCount, ErrorStatusIsReportedWithItsReason) {
  FakeFxServer fake;
  // The body is a perfectly good reply, so the failure can come only from the status.
  fake.answer(503, R"({"clients": 3})");
  auto result = fxserver::get_fxserver_player_count();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "FXServer returned error: 503 Service Unavailable");
}

TEST(FxServerPlayerCount, ServerDown) {
  // Redirects the query for this test, so the result does not depend on a real server running on
  // the machine.
  ScopedEnv port(platform::peers::kFxServerPortVariable, closed_port());
  auto result = fxserver::get_fxserver_player_count();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Failed to connect to FXServer: ", 0), 0U) << result.error();
}

TEST(FxServerPlayerCount, SilentServerTimesOut) {
  FakeFxServer fake;
  // The reply takes 1500 ms and the query waits 200 ms, a gap wide enough for a slow machine. The
  // timeout is reported with the same prefix as a refused connection.
  fake.delay(std::chrono::milliseconds(1500));
  fxserver::StatusQueryOptions options;
  options.request_timeout = std::chrono::milliseconds(200);
  auto result = fxserver::get_fxserver_player_count(options);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Failed to connect to FXServer: ", 0), 0U) << result.error();
}

TEST(FxServerPlayerCount, OversizedReplyIsCutOff) {
  FakeFxServer fake;
  // The body is valid JSON of 4112 bytes: 4096 letters and 16 bytes around them. With a limit of
  // 1024, its size is the only reason to refuse it.
  fake.answer(200, R"({"hostname": ")" + std::string(4096, 'x') + R"("})");
  fxserver::StatusQueryOptions options;
  options.max_reply_bytes = 1024;
  auto result = fxserver::get_fxserver_player_count(options);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to parse FXServer response: the reply is larger than 1024 bytes");
}

// ---------------------------------------------------------------------------------------------------
// Installed build.

TEST(FxServerArtifactVersion, BannerOfTheRunningServer) {
  FakeFxServer fake;
  TempDir dir;
  struct Banner {
    std::string body;
    std::optional<std::string> version;  // none: the folders are asked
  };
  // The version is the run of digits straight after "v1.0.0.", taken from the first match and kept
  // as text, so "007290" keeps its zeros. A missing, null, numeric or repeated banner is not an
  // error here; it only passes the question on to the folders.
  const std::vector<Banner> banners = {
      {R"({"server": "FXServer-master SERVER v1.0.0.7290 linux"})", "7290"},
      {R"({"server": "FXServer-master v1.0.0.007290"})", "007290"},
      {R"({"server": "v1.0.0.12 then v1.0.0.99"})", "12"},
      {R"({"server": "FXServer-master v1.0.0.x7290"})", std::nullopt},
      {R"({"server": "FXServer-master 7290"})", std::nullopt},
      {R"({"server": null})", std::nullopt},
      {R"({"clients": 1})", std::nullopt},
      {R"({"server": 7290})", std::nullopt},
      {R"({"server": "v1.0.0.1", "server": "v1.0.0.2"})", std::nullopt},
      {"garbage", std::nullopt},
  };
  // The folder fall-back answers a number no banner uses.
  const stdfs::path server = dir / "4242-linux";
  // Placing run.sh in the folder is what makes its name count as a version.
  make_artifact(server);
  for (const auto& banner : banners) {
    SCOPED_TRACE(banner.body);
    fake.answer(200, banner.body);
    auto result = fxserver::get_installed_artifact_version(server.string());
    ASSERT_TRUE(result.ok()) << result.error();
    if (banner.version) {
      EXPECT_EQ(result->dump(), Json({{"version", *banner.version}, {"source", "running"}}).dump());
    } else {
      // Naming the source tells the caller whether the version comes from the live server or was
      // only read from a folder name.
      EXPECT_EQ(result->dump(), Json({{"version", "4242"}, {"source", "directory"}}).dump());
    }
  }

  // A server that answers with an error status is passed over too.
  fake.answer(500, R"({"server": "v1.0.0.7290"})");
  // Despite the readable banner, the reply is ignored because of its status. The player count
  // query turns the same situation into an error, while this one has folders to fall back on.
  auto result = fxserver::get_installed_artifact_version(server.string());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["source"], "directory");
}

TEST(FxServerArtifactVersion, FoldersWhenTheServerIsDown) {
  // Keeps the live server out of the way for the whole test, so that every answer comes from the
  // folders.
  ScopedEnv port(platform::peers::kFxServerPortVariable, closed_port());
  struct Layout {
    std::string name;
    std::string top;                        // the server folder's name
    bool top_program = false;                // run.sh directly inside it
    std::vector<std::string> artifacts;      // sub-folders holding run.sh
    std::vector<std::string> plain_folders;  // sub-folders without it
    std::optional<std::string> version;      // none: detection fails
  };
  // Versions are compared as numbers: 10000 beats 7290, although "7290" would sort later as text.
  // The number is printed back afterwards, so "007290-a" gives 7290. Zero is not accepted, and
  // 4294967296 is one more than 32 unsigned bits can hold. The top folder's name counts only if
  // run.sh lies directly inside it; otherwise the sub-folders are searched.
  const std::vector<Layout> layouts = {
      {"named top folder", "7290-abc", true, {}, {}, "7290"},
      {"plus sign", "+7290", true, {}, {}, "7290"},
      {"top name unread, sub-folders searched", "server", true, {"6683-x", "7290-y"}, {}, "7290"},
      {"greatest regardless of order", "server", false, {"7290-y", "10000-z", "6683-x"}, {}, "10000"},
      {"named top without program", "7290-abc", false, {"6683-x"}, {}, "6683"},
      {"leading zeros dropped", "server", false, {"007290-a"}, {}, "7290"},
      {"only zero and tools", "server", false, {"0-x", "tools"}, {}, std::nullopt},
      {"folder without program", "server", false, {}, {"7290-a"}, std::nullopt},
      {"overflowing name", "server", false, {"4294967296-x"}, {}, std::nullopt},
      {"empty folder", "server", false, {}, {}, std::nullopt},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    TempDir dir;
    const stdfs::path server = dir / layout.top;
    // Made separately because several layouts put nothing in it, and an empty folder has to differ
    // from a missing one.
    stdfs::create_directories(server);
    if (layout.top_program) make_artifact(server);
    for (const auto& name : layout.artifacts) make_artifact(server / name);
    for (const auto& name : layout.plain_folders) stdfs::create_directories(server / name);
    auto result = fxserver::get_installed_artifact_version(server.string());
    if (layout.version) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->dump(), Json({{"version", *layout.version}, {"source", "directory"}}).dump());
    } else {
      ASSERT_FALSE(result.ok()) << result->dump();
      EXPECT_EQ(result.error(), "Could not detect installed FXServer artifact version");
    }
  }
}

TEST(FxServerArtifactVersion, TrailingSeparatorAndLinkedArtifacts) {
  ScopedEnv port(platform::peers::kFxServerPortVariable, closed_port());
  TempDir dir;
  make_artifact(dir / "7290-abc");
  // With a slash at the end, std::filesystem sees an empty last component, so the folder's name
  // has to be found another way.
  auto trailing = fxserver::get_installed_artifact_version((dir / "7290-abc").string() + "/");
  ASSERT_TRUE(trailing.ok()) << trailing.error();
  EXPECT_EQ((*trailing)["version"], "7290");

  // A sub-folder that is a link to an artifact folder counts.
  const stdfs::path server = dir / "server";
  stdfs::create_directories(server);
  // The link and its target carry different numbers. The expected 8000 shows that the link's own
  // name is read, while run.sh is found through the target.
  stdfs::create_directory_symlink(dir / "7290-abc", server / "8000-link");
  auto linked = fxserver::get_installed_artifact_version(server.string());
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ((*linked)["version"], "8000");

  auto missing = fxserver::get_installed_artifact_version((dir / "nowhere").string());
  ASSERT_FALSE(missing.ok());
  // A folder that does not exist gives the same message as one where no version could be found.
  EXPECT_EQ(missing.error(), "Could not detect installed FXServer artifact version");
}

// ---------------------------------------------------------------------------------------------------
// Readers shared with other subsystems, and the commands' declarations.

TEST(FxServerReplies, DynamicResponse) {
  struct Case {
    std::string body;
    std::optional<std::int32_t> clients;
    bool fails = false;
  };
  // A null or absent count is a valid reply without a value, while a count of the wrong type is an
  // error. Repeating the key fails even when both values agree.
  const std::vector<Case> cases = {
      {R"({"clients": 5, "hostname": "x"})", 5},
      {R"({"clients": null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"clients": "5"})", std::nullopt, true},
      {R"({"clients": 1, "clients": 1})", std::nullopt, true},
      {"", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto parsed = fxserver::DynamicResponse::parse(c.body);
    ASSERT_EQ(parsed.ok(), !c.fails);
    if (parsed.ok()) {
      EXPECT_EQ(parsed->clients, c.clients);
    }
  }
  // A nested object may repeat keys the record reads at the top.
  auto nested = fxserver::InfoResponse::parse(R"({"vars": {"clients": 1, "clients": 2}, "clients": 4})");
  ASSERT_TRUE(nested.ok()) << nested.error();
  // The repeated key lies inside "vars", so only the single top-level value 4 is taken into
  // account.
  EXPECT_EQ(nested->clients, 4);
}

TEST(FxServerReplies, CommandsAreSpawnedAndAskTheConfiguredPort) {
  app::CommandTable table;
  fxserver::register_status_commands(table);
  for (const char* name : {"get_installed_artifact_version", "get_fxserver_player_count"}) {
    SCOPED_TRACE(name);
    const auto* command = table.find(name);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->mode, app::Mode::task);
  }

  FakeFxServer fake;
  // The port comes from the variable that the fake set in its constructor, so the fake must exist
  // before this call.
  EXPECT_EQ(fxserver::fxserver_url("/info.json"), fmt::format("http://127.0.0.1:{}/info.json", fake.port()));
  fake.answer(200, R"({"clients": 2, "sv_maxclients": "10", "server": "FXServer v1.0.0.9999 linux"})");
  testing::TestApp app;
  auto count = table.find("get_fxserver_player_count")->body(app.handle(), app::Payload(Json::object()));
  ASSERT_TRUE(count.ok()) << count.error();
  // The body has no hostname, so the name is null; the "server" banner is not used in its place.
  EXPECT_EQ(count->dump(), R"({"players":2,"maxPlayers":10,"serverName":null})");

  TempDir dir;
  auto version = table.find("get_installed_artifact_version")
                     ->body(app.handle(), app::Payload(Json{{"serverPath", dir.path().string()}}));
  // The temporary folder is empty and could not supply a version, so 9999 can come only from the
  // running server's banner.
  ASSERT_TRUE(version.ok()) << version.error();
  EXPECT_EQ(version->dump(), R"({"version":"9999","source":"running"})");

  auto no_path = table.find("get_installed_artifact_version")->body(app.handle(), app::Payload(Json::object()));
  ASSERT_FALSE(no_path.ok());
  EXPECT_NE(no_path.error().find("missing required key serverPath"), std::string::npos) << no_path.error();
}

TEST(FxServerReplies, MaxClientsText) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  // The limits are those of a signed 32-bit number. The lowest is written as a subtraction because
  // 2147483648 does not fit an int before the minus is applied. One leading sign is allowed but
  // needs digits after it, and only ASCII digits count, so the Arabic-Indic ones give no value.
  const std::vector<Case> cases = {{"64", 64},          {"+64", 64},       {"-1", -1},     {"0064", 64},
                                   {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
                                   {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
                                   {"", std::nullopt},  {"+", std::nullopt}, {"-", std::nullopt},
                                   {"--1", std::nullopt}, {"6 4", std::nullopt}, {"\u0664\u0668", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fxserver::parse_max_clients(c.text), c.value);
  }
}

}  // namespace
}  // namespace qbh
