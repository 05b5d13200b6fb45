// The bridge resource commands through the headless runner: the server folder that the fake
// txAdmin names is a real one, the bundle comes from the fake relay service, and each step's
// answer, files, server.cfg and console actions are what the interface and the game server see.
#include "core/json.hpp"
#include "fakes/fake_relay_service.hpp"
#include "fakes/fake_txadmin.hpp"
#include "support/bot_runtime.hpp"
#include "support/invoke_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;
using testing::FakeAnswer;
using testing::FakeTxAdmin;

// A missing file gives nullopt, which compares unequal to any text, so a failed check tells an
// absent file from one with the wrong content. Binary mode keeps the carriage returns that the
// server.cfg checks look at.
std::optional<std::string> text_of(const stdfs::path& file) {
  if (!stdfs::is_regular_file(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The three files differ on purpose: one plain file at the top, one in a subfolder, and one
// template whose name uses a backslash. The last must end up as config.lua inside shared, with its
// placeholder replaced by the port.
Json bundle(const std::string& version) {
  const auto file = [](const std::string& content, bool is_template) {
    return Json{{"content", content}, {"template", is_template}, {"variables", Json::array()}};
  };
  return Json{{"name", "discord-bridge"},
              {"version", version},
              {"files",
               {{"fxmanifest.lua", file("fx_version 'cerulean'\n", false)},
                {"shared\\config.lua", file("Config.Port = {{BRIDGE_PORT}}\n", true)},
                {"client/main.lua", file("print('client')\n", false)}}}};
}

TEST(BridgeResourceThroughInvoke, InstallCheckUpdateAndRemoveInARealServerFolder) {
  testing::XdgSandbox xdg;
  const testing::ScopedPeerVariables peers;
  testing::TempDir server;
  FakeTxAdmin txadmin;
  testing::FakeRelayService relay;
  const testing::ScopedEnv api_url("QUILLBARROW_API_URL", relay.base_url());

  // The stored configuration has to exist first, because the UPDATE below changes a row and would
  // not create one.
  testing::store_bot_config(xdg.app_data_dir());
  testing::run_bot_sql(xdg.app_data_dir(),
                       fmt::format("UPDATE quillbarrow_bot_config SET txadmin_port = {}, txadmin_username = '{}', "
                                   "txadmin_password = '{}';",
                                   txadmin.port(), FakeTxAdmin::kDefaultUsername, FakeTxAdmin::kDefaultPassword));
  txadmin.set_stored_configs(Json{{"server", {{"dataPath", server.path().string()}}}});
  const stdfs::path bridge = server / "resources" / "[quillbarrow]" / "discord-bridge";
  const stdfs::path cfg = server / "server.cfg";
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // application reads it. The CRLF endings are deliberate: the checks below follow what becomes of
  // them.
  std::ofstream(cfg) << "sv_hostname \"Quill\"\r\nensure chat\r\n";
  relay.answer("GET", "/fivem-resources/discord-bridge/bundle", FakeAnswer::envelope(bundle("1.2.0")));
  relay.answer("GET", "/fivem-resources/discord-bridge/version",
               FakeAnswer::envelope(Json{{"name", "discord-bridge"}, {"version", "1.3.0"}}));

  // The bridge server of this run listens on a moved port: the resource must be told that one.
  testing::InvokeProcess app({QBH_INVOKE_PATH, "-"}, {{"QUILLBARROW_BRIDGE_PORT", "9871"}});
  EXPECT_EQ(app.call("discord_bot_get_server_path"),
            Json({{"ok", {{"data_path", server.path().string()}, {"cfg_path", "server.cfg"}}}}));
  // The server folder exists but has no resources folder yet, and the command must report that
  // instead of creating one.
  EXPECT_EQ(app.call("discord_bot_install_bridge"), Json({{"err", "Server resources directory not found"}}));

  stdfs::create_directories(server / "resources");
  // Zero fits the argument's type and is refused by the command itself. 70000 is above 65535, the
  // highest port, and is already refused while the arguments are read, hence the different
  // wording.
  EXPECT_EQ(app.call("discord_bot_install_bridge", {{"port", 0}}), Json({{"err", "Invalid bridge port: 0"}}));
  const Json out_of_range = app.call("discord_bot_install_bridge", {{"port", 70000}});
  EXPECT_EQ(out_of_range["err"].get<std::string>().rfind("invalid args `port` for command `discord_bot_install_bridge`", 0),
            0U)
      << out_of_range.dump();
  // A null port means the one this run's bridge server uses, 9871 from the environment above. It
  // must reach both the template and server.cfg.
  EXPECT_EQ(app.call("discord_bot_install_bridge", {{"port", nullptr}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(text_of(bridge / "shared" / "config.lua"), "Config.Port = 9871\n");
  EXPECT_EQ(text_of(bridge / "client" / "main.lua"), "print('client')\n");
  EXPECT_EQ(text_of(bridge / ".quillbarrow-version"), "1.2.0");
  // The lines that were there keep their CRLF; the added block, set off by an empty line, ends its
  // lines with LF.
  EXPECT_EQ(text_of(cfg), "sv_hostname \"Quill\"\r\nensure chat\r\n\n# QuillBarrow Discord Bridge\n"
                          "set quillbarrow_bridge_port \"9871\"\nensure discord-bridge\n");
  // The installed version comes from the marker file checked above, 1.2.0, and the latest one from
  // the relay's version route, 1.3.0; the difference is what makes an update available.
  EXPECT_EQ(app.call("discord_bot_check_bridge_status"),
            Json::parse(R"({"ok": {"installed": true, "installed_version": "1.2.0", "latest_version": "1.3.0",
                                   "update_available": true}})"));

  // Replaces the earlier answer for this route, so the bundle now matches the 1.3.0 that the
  // version route has announced all along.
  relay.answer("GET", "/fivem-resources/discord-bridge/bundle", FakeAnswer::envelope(bundle("1.3.0")));
  EXPECT_EQ(app.call("discord_bot_update_bridge"), Json({{"ok", nullptr}}));
  EXPECT_EQ(app.call("discord_bot_check_bridge_status")["ok"]["update_available"], false);

  EXPECT_EQ(app.call("discord_bot_uninstall_bridge"), Json({{"ok", nullptr}}));
  EXPECT_FALSE(stdfs::exists(bridge));
  // Removal takes out the whole block with the empty line before it. The remaining lines come back
  // with LF endings, so the file is not byte for byte the one from the start.
  EXPECT_EQ(text_of(cfg), "sv_hostname \"Quill\"\nensure chat\n");
  EXPECT_EQ(app.call("discord_bot_update_bridge"), Json({{"err", "Bridge resource is not installed"}}));
  // The process is ended before the requests and its error output are examined, so that both are
  // complete.
  EXPECT_TRUE(app.finish().success());

  std::vector<std::string> actions;
  for (const auto& request : txadmin.requests_to("/fxserver/commands")) actions.push_back(request.body);
  // Installing sends the refresh and the first ensure, updating the second ensure, and removing
  // the stop. The refresh comes first so that the game server knows the new folder when told to
  // start it. The refused calls add nothing to the list.
  EXPECT_EQ(actions, (std::vector<std::string>{R"({"action":"refresh_res","parameter":""})",
                                               R"({"action":"ensure_res","parameter":"discord-bridge"})",
                                               R"({"action":"ensure_res","parameter":"discord-bridge"})",
                                               R"({"action":"stop_res","parameter":"discord-bridge"})"}));
  const std::string log = app.stderr_text();
  // The log lists the files sorted by name, not in the bundle's order, and shows the backslash as
  // received although the file on disk lies in a subfolder.
  for (const char* line :
       {"Installing bridge v1.2.0 (3 files: client/main.lua, fxmanifest.lua, shared\\config.lua)",
        "Bridge resource updated to v1.3.0",
        R"(Bridge status: installed=true, installed_version=Some("1.2.0"), latest_version=Some("1.3.0"))"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find(FakeTxAdmin::kDefaultPassword), std::string::npos);
}

}  // namespace
}  // namespace qbh
