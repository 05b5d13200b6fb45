// The headless runner as a separate process: one call per run, and a session of calls on standard
// input whose state carries from call to call.
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace qbh {
namespace {

using nlohmann::json;

class QbhInvoke : public ::testing::Test {
 protected:
  std::vector<json> run(std::vector<std::string> arguments, const std::string& input = "") {
    platform::SpawnOptions options;
    options.argv = {QBH_INVOKE_PATH};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.stdin_mode = platform::Stdio::pipe;
    options.stdout_mode = platform::Stdio::pipe;
    options.stderr_mode = platform::Stdio::pipe;
    auto ran = platform::run_captured(options, input, std::chrono::seconds(60));
    EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.error());
    if (!ran.ok()) return {};
    EXPECT_TRUE(ran->status.success()) << ran->status.describe() << "\n" << ran->stderr_text;
    stderr_text = ran->stderr_text;
    std::vector<json> lines;
    std::istringstream out(ran->stdout_text);
    for (std::string line; std::getline(out, line);) lines.push_back(json::parse(line));
    return lines;
  }
  testing::XdgSandbox xdg;
  std::string stderr_text;
};

TEST_F(QbhInvoke, OneCallPrintsOneLine) {
  auto lines = run({"get_settings", "{}"});
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]["ok"]["language"], "ar");

  lines = run({"path_exists", R"({"path": 5})"});
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]["err"], "invalid args `path` for command `path_exists`: invalid type: integer `5`, expected a string");

  lines = run({"no_such_command"});
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]["err"], "Command no_such_command not found");
}

TEST_F(QbhInvoke, SessionKeepsStateAndPrintsEvents) {
  const std::string input =
      R"(["save_tokens", {"accessToken": "a1", "refreshToken": "r1"}])"
      "\n"
      R"(["get_tokens", {}])"
      "\n"
      "not json\n"
      R"(["send_notification", {"title": "Hi", "body": "There"}])"
      "\n"
      R"(["get_or_create_device_id"])"
      "\n"
      R"(["get_or_create_device_id", {}])"
      "\n";
  auto lines = run({"-"}, input);
  ASSERT_EQ(lines.size(), 7U);
  EXPECT_TRUE(lines[0].contains("ok"));
  EXPECT_EQ(lines[1]["ok"], (json{{"access_token", "a1"}, {"refresh_token", "r1"}}));
  EXPECT_TRUE(lines[2].contains("err"));
  EXPECT_EQ(lines[3], (json{{"event", "show-notification"}, {"payload", {{"title", "Hi"}, {"body", "There"}}}}));
  EXPECT_TRUE(lines[4]["ok"].is_null());
  EXPECT_EQ(lines[5]["ok"], lines[6]["ok"]);
  // The exit clean-up ran once the input ended.
  EXPECT_NE(stderr_text.find("Process cleanup complete"), std::string::npos) << stderr_text;

  // A new process reads what the first one stored.
  auto again = run({"get_tokens", "{}"});
  ASSERT_EQ(again.size(), 1U);
  EXPECT_EQ(again[0]["ok"]["access_token"], "a1");
}

TEST_F(QbhInvoke, DeeplyNestedInputIsAnErrorNotACrash) {
  // One argument may hold at most 128 KiB.
  const std::string deep_argument = std::string(60'000, '[') + std::string(60'000, ']');
  auto lines = run({"get_settings", deep_argument});
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]["err"], "JSON-ARGS is not valid JSON: nested deeper than 256 levels");

  const std::string deep = std::string(400'000, '[') + std::string(400'000, ']');
  lines = run({"-"}, R"(["get_settings", )" + deep + "]\n" + R"(["get_settings", {}])" + "\n");
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0]["err"], "input line is not JSON: nested deeper than 256 levels");
  EXPECT_EQ(lines[1]["ok"]["language"], "ar");
}

}  // namespace
}  // namespace qbh
