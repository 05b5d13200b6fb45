// The framework service through the headless runner and curl: a session starts it, curl reads and
// writes configuration over its API, sync_framework_cfg writes the server.cfg block; a second
// process finds the same key in the same database.
#include "core/json.hpp"
#include "platform/process.hpp"
#include "support/free_port.hpp"
#include "support/invoke_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace qbh {
namespace {

using json = qbh::Json;

// A status of 0 stands for no HTTP answer: it is the default when curl could not be run, and also
// what curl's own "000" parses to when no connection was made.
struct CurlAnswer {
  int status = 0;
  std::string body;
};

// curl -s, the status code on a last line of its own.
CurlAnswer curl(const std::vector<std::string>& arguments) {
  // Without -f, curl still prints the body of a 401 or 405, so refusals come back as ordinary
  // answers.
  platform::SpawnOptions options{.argv = {"curl", "-s", "-w", "\n%{http_code}"}};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  auto ran = platform::run_captured(options, "", std::chrono::seconds(20));
  EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.error());
  if (!ran) return {};
  const std::string& out = ran->stdout_text;
  // The body may hold newlines of its own, so the split is at the last one, which -w added:
  // `{"status":"ok"}\n200` gives status 200 and the body before it.
  const auto last = out.rfind('\n');
  return CurlAnswer{std::stoi(out.substr(last + 1)), out.substr(0, last)};
}

TEST(FrameworkThroughInvoke, StartServeSyncStopAndTheKeyStays) {
  testing::XdgSandbox xdg;
  // The port is picked here and put in the environment before a runner starts, since a child
  // process takes its environment at launch. Both runners below get the same port.
  const std::uint16_t port = testing::kernel_chosen_port();
  testing::ScopedEnv port_env("QUILLBARROW_FRAMEWORK_PORT", std::to_string(port));
  testing::TempDir server;
  // One line that the sync must comment out and one that it must leave alone; both show up in the
  // comparison further down.
  testing::write_text(server / "server.cfg", "ensure spawnmanager\nsv_maxclients 48\n");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  // Declared outside both blocks so that the second process can be compared with the key the first
  // one handed out.
  std::string key;
  {
    // The block ends this runner before the next one starts. Both share the sandbox above, which
    // is why the database outlives the process.
    testing::InvokeProcess app({QBH_INVOKE_PATH, "-"}, {});
    // Before the start the status call still answers, with running false, while a call that needs
    // the service returns an error.
    EXPECT_EQ(app.call("framework_get_status")["ok"]["running"], false);
    EXPECT_EQ(app.call("framework_get_jobs"), json({{"err", "Framework server not running"}}));
    const auto started = app.call("framework_start_server");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    key = started["ok"].get<std::string>();
    ASSERT_EQ(key.size(), 64U);
    const std::string bearer = "Authorization: Bearer " + key;

    const auto health = curl({base + "/api/health"});
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, R"({"status":"ok"})");
    // No bearer header here: the health path answered without one, the configuration path must
    // not.
    const auto refused = curl({base + "/api/config/server"});
    EXPECT_EQ(refused.status, 401);
    const auto server_config = curl({"-H", bearer, base + "/api/config/server"});
    EXPECT_EQ(server_config.status, 200);
    // The values before any write. The same read is repeated after the PUTs, and only
    // max_characters may differ, 3 becoming 5.
    EXPECT_EQ(server_config.body, R"({"default_locale":"ar","max_characters":3,"pvp":false,"speed_cameras":[]})");
    // The write goes to the hud path although max_characters is read back under server: a known
    // key stays in its own category, whatever path it came through.
    const auto written = curl({"-X", "PUT", "-H", bearer, "-H", "Content-Type: application/json", "-d",
                               R"({"max_characters":5})", base + "/api/config/hud"});
    EXPECT_EQ(written.status, 200);
    EXPECT_EQ(written.body, R"({"success":true})");
    // The bearer is valid, so the 405 is about writing to this path and not about access.
    const auto economy = curl({"-X", "PUT", "-H", bearer, "-H", "Content-Type: application/json", "-d", "{}",
                               base + "/api/config/economy"});
    EXPECT_EQ(economy.status, 405);
    EXPECT_EQ(curl({"-H", bearer, base + "/api/config/server"}).body,
              R"({"default_locale":"ar","max_characters":5,"pvp":false,"speed_cameras":[]})");

    // max_characters kept its category: the hud category is still empty.
    EXPECT_EQ(app.call("framework_get_config", {{"category", "hud"}}), json({{"ok", json::object()}}));
    // The value travels as JSON text inside a string: "\"kmh\"" is parsed and comes back below as
    // the plain string kmh.
    EXPECT_EQ(app.call("framework_update_config", {{"category", "hud"}, {"key", "mode"}, {"value", "\"kmh\""}}), json({{"ok", nullptr}}));
    EXPECT_EQ(app.call("framework_get_config", {{"category", "hud"}}), json({{"ok", {{"mode", "kmh"}}}}));
    EXPECT_EQ(app.call("framework_get_modules_summary")["ok"]["economy"], json({{"field_count", 6}}));
    EXPECT_EQ(app.call("framework_get_player_details", {{"license", "license:none"}}), json({{"err", "Player not found"}}));
    // The key passed in is the one the start returned, so the text expected in server.cfg is built
    // from it. The whole file is compared, which also proves that nothing else was added or
    // dropped.
    const auto synced = app.call("sync_framework_cfg", {{"serverPath", server.path().string()}, {"apiKey", key}, {"rconPassword", "r0nc0n"}});
    EXPECT_EQ(synced, json({{"ok", nullptr}}));
    EXPECT_EQ(testing::read_text(server / "server.cfg"),
              "#ensure spawnmanager # Disabled by QuillBarrow (framework handles spawning)\nsv_maxclients 48\n"
              "# QuillBarrow Framework\nset quillbarrow_local_key \"" + key + "\"\nrcon_password \"r0nc0n\"\n"
              "ensure quillbarrow-framework\n");

    EXPECT_EQ(app.call("framework_stop_server"), json({{"ok", nullptr}}));
    // curl can't connect and reports 000, which parses to 0.
    EXPECT_EQ(curl({base + "/api/health"}).status, 0);  // nothing listens
    EXPECT_EQ(app.call("framework_get_gangs"), json({{"err", "Framework server not running"}}));
    EXPECT_TRUE(app.finish().success());
  }
  {
    testing::InvokeProcess app({QBH_INVOKE_PATH, "-"}, {});
    // Starting again returns the stored key instead of making a new one; otherwise the key written
    // to server.cfg would stop working after a restart.
    EXPECT_EQ(app.call("framework_start_server"), json({{"ok", key}}));
    EXPECT_EQ(app.call("framework_get_api_key"), json({{"ok", key}}));
    EXPECT_EQ(curl({"-H", "Authorization: Bearer " + key, base + "/api/config/jobs"}).status, 200);
    // Quitting with the service running ends it too.
    EXPECT_TRUE(app.finish().success());
  }
  // The file holds the API key, so only its owner may read or write it.
  EXPECT_EQ(testing::mode_of(xdg.app_data_dir() / "framework.db"), 0600U);
}

}  // namespace
}  // namespace qbh
