// The game server's commands through the headless runner, against the fake game server program: one
// session that syncs server.cfg, starts the server, reads its status, and stops it again.
#include "platform/process.hpp"
#include "support/fake_server_folder.hpp"
#include "support/invoke_session.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace qbh {
namespace {

using nlohmann::json;

// This bounds a whole session, not one call, so it has to stay well above the 20 second wait that
// one of the calls asks for.
constexpr auto kSessionLimit = std::chrono::seconds(90);

TEST(FxServerThroughInvoke, SyncStartStatusStop) {
  testing::XdgSandbox xdg;
  testing::FakeFxServerEnv fake;
  testing::FakeServerFolder folder(testing::fake_fxserver_program());
  folder.add_launcher();
  const std::string server = folder.path().string();

  // All calls are fixed before the session runs, so none can use an earlier reply. The replies are
  // matched to the calls by position afterwards.
  const auto session = testing::run_invoke_session(QBH_INVOKE_PATH, {
      json::array({"check_server_path_valid", {{"serverPath", server}}}),
      json::array({"sync_server_cfg", {{"serverPath", server}, {"maxPlayers", 64}, {"relayIp", "relay.example.net:30120"}}}),
      json::array({"start_fxserver", {{"serverPath", server}}}),
      json::array({"is_fxserver_running"}),
      json::array({"stop_fxserver"}),
      json::array({"is_fxserver_running"}),
  }, kSessionLimit);
  const auto& lines = session.lines;
  const auto replies = session.answers();
  // Asserted first, because the checks below index the replies; on a mismatch the raw lines are
  // printed.
  ASSERT_EQ(replies.size(), 6U) << json(lines).dump(2);
  EXPECT_EQ(replies[0]["ok"], true);
  ASSERT_TRUE(replies[1].contains("ok")) << replies[1].dump();
  EXPECT_EQ(replies[1]["ok"]["changed"], true);
  ASSERT_TRUE(replies[2].contains("ok")) << replies[2].dump();
  // Kept as JSON, to be compared with the event's payload and then used to look the process up
  // after the stop.
  const auto pid = replies[2]["ok"]["pid"];
  EXPECT_TRUE(pid.is_number_unsigned()) << replies[2].dump();
  EXPECT_EQ(replies[3]["ok"], true);
  EXPECT_TRUE(replies[4].contains("ok")) << replies[4].dump();
  // The same question as two calls earlier, now answered false: the stop has taken effect by the
  // time the next call is answered.
  EXPECT_EQ(replies[5]["ok"], false);

  const auto emitted = session.events();
  // Exactly two events for six calls: the path check, the sync and the status queries emit none.
  ASSERT_EQ(emitted.size(), 2U) << json(lines).dump(2);
  EXPECT_EQ(emitted[0]["event"], "fxserver-started");
  EXPECT_EQ(emitted[0]["payload"], pid);
  EXPECT_EQ(emitted[1]["event"], "fxserver-stopped");
  EXPECT_TRUE(emitted[1]["payload"].is_null());

  const std::string cfg = testing::read_text(folder.path() / "server.cfg");
  EXPECT_NE(cfg.find("relay.example.net:30120"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("sv_maxclients 64"), std::string::npos) << cfg;
  // For a pid of 4242 this looks for /proc/4242. An ended child that nobody waited for would still
  // have that entry, so its absence shows that the process was reaped as well.
  EXPECT_FALSE(std::filesystem::exists(fmt::format("/proc/{}", pid.get<unsigned>())));
}

TEST(FxServerThroughInvoke, StatusOfARunningServer) {
  testing::XdgSandbox xdg;
  testing::FakeFxServerEnv fake;
  // Set before the session starts, so that the server started by it sees the variable.
  fake.set(testing::fake_fxserver::kTxAdminVariable, "1");
  testing::FakeServerFolder folder(testing::fake_fxserver_program());
  // The version given to the launcher here is the text searched for in the last reply.
  folder.add_launcher("7290");
  const std::string server = folder.path().string();
  // The status queries need the server to listen: the fake answers as txAdmin once it does.
  const auto session = testing::run_invoke_session(QBH_INVOKE_PATH, {
      json::array({"start_fxserver", {{"serverPath", server}}}),
      json::array({"wait_for_txadmin_ready", {{"port", fake.txadmin_port()}, {"timeoutSeconds", 20}}}),
      json::array({"get_fxserver_player_count"}),
      json::array({"get_installed_artifact_version", {{"serverPath", server}}}),
  }, kSessionLimit);
  const auto& lines = session.lines;
  const auto replies = session.answers();
  ASSERT_EQ(replies.size(), 4U) << json(lines).dump(2);
  ASSERT_TRUE(replies[0].contains("ok")) << replies[0].dump();
  // An assertion, since the player count in the next reply means nothing if the server never
  // became ready.
  ASSERT_EQ(replies[1]["ok"], true) << replies[1].dump();
  // The whole object is compared, so an extra field fails as much as a wrong number.
  EXPECT_EQ(replies[2]["ok"], (json{{"maxPlayers", 48}, {"players", 0}, {"serverName", "Fake FXServer"}}));
  ASSERT_TRUE(replies[3].contains("ok")) << replies[3].dump();
  // The reply is searched as text, so the check holds whichever field carries the version.
  EXPECT_NE(replies[3]["ok"].dump().find("7290"), std::string::npos) << replies[3].dump();
}

}  // namespace
}  // namespace qbh
