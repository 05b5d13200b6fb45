// The eighteen relay commands through the headless runner, pointed at the fake of the maker's
// service by QUILLBARROW_API_URL: every one answers, all of them share one connection, and the
// tokens appear nowhere in what the application prints or logs.
#include "fakes/fake_relay_service.hpp"
#include "support/invoke_session.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qbh {
namespace {

using nlohmann::json;
using testing::FakeAnswer;

// Both tokens are distinctive texts that occur nowhere else in the test's data, so finding one in
// the output can only mean that it was printed.
constexpr const char* kToken = "sekrit-ACCESS-invoke";
constexpr const char* kRefresh = "sekrit-REFRESH-invoke";

// The record has no serverPath, as the service does not supply one; the application's answer is
// expected to carry that member as null.
Json server() {
  return Json::parse(R"({"id": "srv-1", "name": "n", "subdomain": "mine", "maxPlayers": 32, "status": "offline",
    "createdAt": "c", "updatedAt": "u"})");
}

// Joins the text of the .log files at any depth below root. The directory order is unspecified,
// which is harmless because the result is only searched for the tokens.
std::string logs_under(const std::filesystem::path& root) {
  std::string text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path());
    std::stringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  return text;
}

TEST(RelayCommandsThroughInvoke, EveryCommandAnswersOverOneConnection) {
  testing::XdgSandbox xdg;
  testing::FakeRelayService service;
  // Set before the runner is launched, since the process picks up its environment at the start. It
  // is declared after the service because it needs the service's address.
  const testing::ScopedEnv api_url("QUILLBARROW_API_URL", service.base_url());

  // Shared by the routes that answer with a single server: create, get, update, start and stop.
  const Json server_payload = Json{{"server", server()}};
  service.answer("GET", "/servers", FakeAnswer::envelope(Json{{"servers", Json::array({server()})}}));
  service.answer("POST", "/servers", FakeAnswer::envelope(server_payload, 201));
  service.answer("GET", "/servers/srv-1", FakeAnswer::envelope(server_payload));
  service.answer("PUT", "/servers/srv-1", FakeAnswer::envelope(server_payload));
  // Deleting, reporting statistics and logging out get an answer without a body, and the loop
  // below requires those commands to report ok as well.
  service.answer("DELETE", "/servers/srv-1", FakeAnswer::no_content());
  service.answer("POST", "/servers/srv-1/start", FakeAnswer::envelope(server_payload));
  service.answer("POST", "/servers/srv-1/stop", FakeAnswer::envelope(server_payload));
  service.answer("GET", "/servers/check-subdomain/mine", FakeAnswer::envelope(Json{{"available", true}}));
  service.answer("POST", "/servers/srv-1/stats", FakeAnswer::no_content());
  service.answer("GET", "/auth/me", FakeAnswer::envelope(Json{{"id", "u1"}, {"createdAt", "c"}}));
  service.answer("POST", "/auth/logout", FakeAnswer::no_content());
  service.answer("POST", "/auth/link-account", FakeAnswer::envelope(Json{{"linked", true}}));
  // The new pair is not used afterwards: the later calls keep sending the original access token,
  // which the fake is not told to refuse.
  service.answer("POST", "/auth/refresh", FakeAnswer::envelope(Json{{"accessToken", "a2"}, {"refreshToken", "r2"}}));
  service.answer("GET", "/fivem-resources/discord-bridge/bundle",
                 FakeAnswer::envelope(Json::parse(R"({"name": "discord-bridge", "version": "1.0.0", "files": {}})")));
  service.answer("GET", "/fivem-resources/discord-bridge/version",
                 FakeAnswer::envelope(Json{{"name", "discord-bridge"}, {"version", "1.0.0"}}));
  service.answer("POST", "/servers/srv-1/tunnel-token",
                 FakeAnswer::envelope(Json::parse(R"({"tunnelToken": {"token": "tt", "expiresAt": "e"},
                   "relay": {"host": "h", "port": 1, "region": "eu"}, "connectUrl": "h:1", "maxPlayers": 32})")));
  service.answer("POST", "/servers/srv-1/register-wireguard",
                 FakeAnswer::envelope(Json::parse(R"({"relayEndpoint": "h:51820", "relayPublicKey": "k",
                   "assignedIp": "10.8.0.2", "playerPort": 30120, "tunnelId": "t"})")));
  service.answer("GET", "/servers/relay/config", FakeAnswer::envelope(Json{{"relay", {{"host", "h"}, {"port", 1}}}}));

  const json token = kToken;
  // The order is part of the test. The checks below pick answers by position: 2 is api_get_server,
  // 14 is api_register_wireguard and 15 is api_get_relay_config. A call inserted before them
  // shifts those numbers. The commands for the refresh, the bundle and the version carry no access
  // token.
  const std::vector<json> calls{
      json::array({"api_get_servers", {{"accessToken", token}}}),
      json::array({"api_create_server",
                   {{"accessToken", token}, {"name", "n"}, {"subdomain", "mine"}, {"serverPath", "/srv/fx"}}}),
      json::array({"api_get_server", {{"accessToken", token}, {"serverId", "srv-1"}}}),
      json::array({"api_update_server", {{"accessToken", token}, {"serverId", "srv-1"}, {"maxPlayers", 48}}}),
      json::array({"api_check_subdomain", {{"accessToken", token}, {"subdomain", "mine"}}}),
      json::array({"api_start_server", {{"accessToken", token}, {"serverId", "srv-1"}}}),
      json::array({"api_report_server_stats", {{"accessToken", token}, {"serverId", "srv-1"}, {"playersOnline", 3}}}),
      json::array({"api_stop_server", {{"accessToken", token}, {"serverId", "srv-1"}}}),
      json::array({"api_get_me", {{"accessToken", token}}}),
      json::array({"api_link_account", {{"accessToken", token}, {"previousUserId", "old"}}}),
      json::array({"api_refresh_token", {{"refreshToken", kRefresh}}}),
      json::array({"api_get_fivem_resource_bundle", {{"resourceName", "discord-bridge"}}}),
      json::array({"api_get_fivem_resource_version", {{"resourceName", "discord-bridge"}}}),
      json::array({"api_generate_tunnel_token", {{"accessToken", token}, {"serverId", "srv-1"}}}),
      json::array({"api_register_wireguard", {{"accessToken", token}, {"serverId", "srv-1"}, {"publicKey", "pk"}}}),
      json::array({"api_get_relay_config", {{"accessToken", token}}}),
      json::array({"api_delete_server", {{"accessToken", token}, {"serverId", "srv-1"}}}),
      json::array({"api_logout", {{"accessToken", token}}}),
  };
  // One process runs the whole list; a process for each command could not show that the connection
  // is reused.
  const auto session = testing::run_invoke_session(QBH_INVOKE_PATH, calls, std::chrono::seconds(60));
  const auto answers = session.answers();
  // Fatal because the lines below index into answers: with fewer answers than calls they would
  // read past the end.
  ASSERT_EQ(answers.size(), calls.size()) << json(session.lines).dump(2) << session.stderr_text;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_TRUE(answers[i].contains("ok")) << calls[i][0] << ": " << answers[i].dump();
  }
  // The path given to api_create_server is local to the user, and the fake's record knows nothing
  // of it, so null is what this answer holds.
  EXPECT_EQ(answers[2]["ok"]["server"]["serverPath"], nullptr);
  EXPECT_EQ(answers[14]["ok"]["playerPort"], 30120);
  // The service wraps this object in a "relay" member, while the command hands back only what is
  // inside.
  EXPECT_EQ(answers[15]["ok"], (json{{"host", "h"}, {"port", 1}}));
  // Eighteen calls must lead to exactly eighteen requests, so a retry or an additional lookup by
  // any command would show up here.
  EXPECT_EQ(service.requests().size(), calls.size());
  EXPECT_EQ(service.connections(), 1U) << "the run's one client keeps its connection across commands";

  // Covers the three places where text leaves the application: the answer lines, standard error
  // and the log files in the sandbox. The files are read after the session has returned.
  const std::string printed = json(session.lines).dump() + session.stderr_text + logs_under(xdg.root());
  EXPECT_EQ(printed.find(kToken), std::string::npos);
  EXPECT_EQ(printed.find(kRefresh), std::string::npos);
}

TEST(RelayCommandsThroughInvoke, AnEmptyBaseAddressFailsEveryCommandAsANetworkError) {
  testing::XdgSandbox xdg;
  const testing::ScopedEnv api_url("QUILLBARROW_API_URL", std::string());
  // One command that sends a token and one that does not, so both kinds of request are covered.
  const auto session = testing::run_invoke_session(
      QBH_INVOKE_PATH,
      {json::array({"api_get_me", {{"accessToken", kToken}}}),
       json::array({"api_get_fivem_resource_version", {{"resourceName", "discord-bridge"}}})},
      std::chrono::seconds(60));
  const auto answers = session.answers();
  ASSERT_EQ(answers.size(), 2U) << session.stderr_text;
  for (const auto& answer : answers) {
    // Fatal within the loop because the next line reads "err" as a text, which a successful answer
    // would not have.
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    // Only the prefix is fixed; the detail after it is left to the layer that reports the failure.
    EXPECT_TRUE(answer["err"].get<std::string>().starts_with("Network error: ")) << answer.dump();
  }
}

}  // namespace
}  // namespace qbh
