// The commands that work in a server folder refuse an empty or relative one: "" or "server" would
// be taken inside whatever folder the application runs in (sync_server_cfg with "" wrote
// ./server.cfg there, and sync_framework_cfg its API key and RCON password).
#include "app/commands.hpp"
#include "command_layer/command_table.hpp"
#include "core/system_text.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;

// The process's working folder for one scope.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const stdfs::path& folder) : before_(stdfs::current_path()) {
    stdfs::current_path(folder);
  }
  ~ScopedWorkingFolder() { stdfs::current_path(before_); }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  stdfs::path before_;
};

// The keys under which a command takes the server folder.
const std::set<std::string> kFolderKeys = {"serverPath", "destDir"};
// These only pass the folder on to the relay service as part of the server's record; nothing here
// opens it.
const std::set<std::string> kRecordOnly = {"api_create_server", "api_update_server"};

std::string refusal(const std::string& command, const std::string& key, const std::string& path) {
  return fmt::format(app::kInvalidArgs, key, command,
                     fmt::format("invalid value: string {}, expected {}", Json(path).dump(), kAbsolutePathExpected));
}

TEST(ServerFolderArguments, EveryCommandTakingOneRefusesAnEmptyOrRelativePath) {
  testing::TestApp app;
  testing::TempDir working;
  ScopedWorkingFolder here(working.path());
  const std::string archive = (working / "build.tar.xz").string();

  // The other arguments each command needs, so only the folder can be what is refused.
  const std::map<std::string, Json> others = {
      {"check_server_path_valid", Json::object()},
      {"start_fxserver", Json::object()},
      {"get_installed_artifact_version", Json::object()},
      {"resolve_server_cfg_path", Json::object()},
      {"sync_server_cfg", {{"maxPlayers", 48}, {"relayIp", "203.0.113.7"}}},
      {"sync_framework_cfg", {{"apiKey", "key"}, {"rconPassword", "rcon"}}},
      {"extract_7z", {{"archivePath", archive}}},
  };
  // Found in the command table itself, so a new command with a folder argument is not missed.
  std::map<std::string, std::string> found;
  const app::CommandTable table = app::build_command_table();
  for (const auto* command : table.declarations()) {
    for (const auto& argument : command->arguments) {
      if (kFolderKeys.contains(argument.key) && !kRecordOnly.contains(command->name)) {
        found[command->name] = argument.key;
      }
    }
  }
  std::set<std::string> expected_commands;
  for (const auto& [name, args] : others) expected_commands.insert(name);
  std::set<std::string> found_commands;
  for (const auto& [name, key] : found) found_commands.insert(name);
  ASSERT_EQ(found_commands, expected_commands);

  for (const std::string bad : {"", "server", "./server", "../server", "~/server"}) {
    for (const auto& [name, key] : found) {
      SCOPED_TRACE(name + " with " + Json(bad).dump());
      Json args = others.at(name);
      args[key] = bad;
      auto answer = app.call(name, args);
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), refusal(name, key, bad));
    }
    // The first launch takes its folder inside its settings object.
    SCOPED_TRACE("launch_fxserver_with_txadmin with " + Json(bad).dump());
    const Json config = {{"server_path", bad}, {"cfx_key", "cfxk_0123456789"}, {"server_name", "Mine"}};
    auto answer = app.call("launch_fxserver_with_txadmin", {{"config", config}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), refusal("launch_fxserver_with_txadmin", "config", bad));
  }
  EXPECT_TRUE(stdfs::is_empty(working.path())) << "something was written into the working folder";

  // An absolute folder is taken as before.
  testing::TempDir server;
  auto synced = app.call("sync_server_cfg", {{"serverPath", server.path().string()}, {"maxPlayers", 48}});
  ASSERT_TRUE(synced.ok()) << synced.error();
  EXPECT_TRUE(stdfs::exists(server / "server.cfg"));
}

}  // namespace
}  // namespace qbh
