// The headless runner as a separate process: one call per run, and a session of calls on standard
// input whose state carries from call to call.
#include "app/commands.hpp"
#include "core/fs.hpp"
#include "platform/process.hpp"
#include "support/crashed_writer.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// Starts the headless runner as a fresh child process for each call: output_of spawns it and
// checks the exit status, and run parses what it printed as one JSON value per line. The children
// of one test share the xdg sandbox, so what one run stores is there for the next, while
// stderr_text holds only the latest run. Each test gets its own fixture, so nothing stored carries
// over between tests.
class QbhInvoke : public ::testing::Test {
 protected:
  // The output lines of a run that must end with `exit_code`.
  std::vector<json> run(std::vector<std::string> arguments, const std::string& input = "", int exit_code = 0) {
    const std::string text = output_of(std::move(arguments), input, exit_code);
    std::vector<json> lines;
    std::istringstream out(text);
    // json::parse throws on a line that is not JSON, a blank one included, so stray output fails
    // the test.
    for (std::string line; std::getline(out, line);) lines.push_back(json::parse(line));
    return lines;
  }

  // The raw output, for text such as the help that is not JSON. A run that could not be carried
  // out is reported, returns an empty string and leaves stderr_text as it was.
  std::string output_of(std::vector<std::string> arguments, const std::string& input = "", int exit_code = 0) {
    platform::SpawnOptions options;
    options.argv = {QBH_INVOKE_PATH};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.stdin_mode = platform::Stdio::pipe;
    options.stdout_mode = platform::Stdio::pipe;
    options.stderr_mode = platform::Stdio::pipe;
    auto ran = platform::run_captured(options, input, std::chrono::seconds(60));
    EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.error());
    if (!ran.ok()) return {};
    // Compared as an optional, so a run that ended without an exit code is a mismatch and is never
    // dereferenced.
    EXPECT_EQ(ran->status.code, std::optional<int>(exit_code)) << ran->status.describe() << "\n" << ran->stderr_text;
    stderr_text = ran->stderr_text;
    return ran->stdout_text;
  }
  testing::XdgSandbox xdg;
  std::string stderr_text;
};

// One line on standard output, its events on standard error, and an exit status a script can test.
TEST_F(QbhInvoke, OneCallPrintsOneLine) {
  auto lines = run({"get_settings", "{}"});
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]["ok"]["language"], "ar");

  lines = run({"send_notification", R"({"title": "Hi", "body": "There"})"});
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0]["ok"].is_null());
  EXPECT_NE(stderr_text.find(R"({"event":"show-notification","payload":{"title":"Hi","body":"There"}})"),
            std::string::npos)
      << stderr_text;

  struct Failing {
    std::vector<std::string> arguments;
    // Empty where only the presence of "err" is checked and not its wording.
    std::string error;
  };
  const std::vector<Failing> failing = {
      {{"path_exists", R"({"path": 5})"},
       "invalid args `path` for command `path_exists`: invalid type: integer `5`, expected a string"},
      {{"no_such_command"}, "Command no_such_command not found"},
      {{"--helpful"}, "Command --helpful not found"},
      {{"read_file", R"({"path": "/nonexistent/qbh"})"}, ""},
      {{"get_settings", "{"}, ""},
  };
  for (const auto& test : failing) {
    SCOPED_TRACE(test.arguments.front());
    lines = run(test.arguments, "", 1);
    ASSERT_EQ(lines.size(), 1U);
    ASSERT_TRUE(lines[0].contains("err")) << lines[0].dump();
    if (!test.error.empty()) {
      EXPECT_EQ(lines[0]["err"], test.error);
    }
  }
}

// The listing comes from the command table itself, so no command can go missing from it.
TEST_F(QbhInvoke, HelpListsEveryRegisteredCommandWithItsArguments) {
  const std::string help = output_of({"--help"});
  std::istringstream text(help);
  std::string line;
  ASSERT_TRUE(std::getline(text, line));
  EXPECT_EQ(line.rfind("usage: qbh-invoke NAME ['JSON-ARGS']", 0), 0U) << line;
  std::map<std::string, std::string> listed;  // name -> its arguments
  while (std::getline(text, line)) {
    // A command's line is indented by exactly two spaces; deeper lines are skipped. In "
    // save_tokens accessToken refreshToken" the next space is at 13, so the name is the 11
    // characters from 2 and the rest are its arguments.
    if (line.rfind("  ", 0) != 0 || line[2] == ' ') continue;
    const auto space = line.find(' ', 2);
    listed[line.substr(2, space == std::string::npos ? std::string::npos : space - 2)] =
        space == std::string::npos ? "" : line.substr(space + 1);
  }
  const app::CommandTable table = app::build_command_table();
  std::map<std::string, std::string> expected;
  for (const auto* command : table.declarations()) {
    std::string arguments;
    for (const auto& argument : command->arguments) {
      if (!arguments.empty()) arguments += ' ';
      // Optional arguments are listed in brackets, required ones bare.
      arguments += argument.required ? argument.key : "[" + argument.key + "]";
    }
    expected[command->name] = arguments;
  }
  // Both maps fold a repeated name into one entry, so the table's own count is compared as well.
  EXPECT_EQ(listed.size(), table.size());
  EXPECT_EQ(listed, expected);
  // Literal samples, independent of the loop that built `expected`.
  EXPECT_EQ(listed["path_exists"], "path");
  EXPECT_EQ(listed["save_tokens"], "accessToken refreshToken");
  EXPECT_EQ(listed["api_get_server"], "accessToken serverId");
  EXPECT_EQ(listed["download_and_install_mariadb"], "");
  EXPECT_EQ(output_of({"-h"}), help);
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
  // Six input lines give seven output lines: in a session the notification's event goes to
  // standard output, ahead of its reply. The line that is not JSON gets an "err" answer, yet the
  // session goes on and exits with 0.
  auto lines = run({"-"}, input);
  ASSERT_EQ(lines.size(), 7U);
  EXPECT_TRUE(lines[0].contains("ok"));
  EXPECT_EQ(lines[1]["ok"], (json{{"access_token", "a1"}, {"refresh_token", "r1"}}));
  EXPECT_TRUE(lines[2].contains("err"));
  EXPECT_EQ(lines[3], (json{{"event", "show-notification"}, {"payload", {{"title", "Hi"}, {"body", "There"}}}}));
  EXPECT_TRUE(lines[4]["ok"].is_null());
  // Left-out arguments and an empty object are equivalent here, and the second call returns the
  // identifier the first one got.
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
  // These 120,000 bytes stay under the 131,072 allowed, so the argument reaches the program and
  // its own depth check answers.
  auto lines = run({"get_settings", deep_argument}, "", 1);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]["err"], "JSON-ARGS is not valid JSON: nested deeper than 256 levels");

  const std::string deep = std::string(400'000, '[') + std::string(400'000, ']');
  // Standard input has no such size limit, so the nesting can go far deeper. The valid second line
  // shows that the session survives the refused one.
  lines = run({"-"}, R"(["get_settings", )" + deep + "]\n" + R"(["get_settings", {}])" + "\n");
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0]["err"], "input line is not JSON: nested deeper than 256 levels");
  EXPECT_EQ(lines[1]["ok"]["language"], "ar");
}

TEST_F(QbhInvoke, KilledWritersLeaveNothingBehindTheNextStart) {
  // Both tokens begin with "old-", the text the final scan looks for.
  ASSERT_TRUE(run({"save_tokens", R"({"accessToken": "old-access", "refreshToken": "old-refresh"})"}).size() == 1U);
  const stdfs::path data = xdg.app_data_dir();
  // One writer certainly caught mid-write, then runs killed at whatever point they had reached.
  testing::crash_while_writing(data / ".auth", "old-access old-refresh");
  constexpr int kKills = 20;
  for (int i = 0; i < kKills; ++i) {
    auto child = platform::Child::spawn({.argv = {QBH_INVOKE_PATH, "-"}, .stdin_mode = platform::Stdio::pipe});
    ASSERT_TRUE(child.ok()) << child.error();
    std::string calls;
    for (int n = 0; n < 200; ++n) calls += R"(["secure_store_set", {"key": "k", "value": "v"}])" "\n";
    // 200 lines of 49 bytes are 9,800 bytes, which fit in a default Linux pipe, so the write does
    // not wait for the child to read.
    static_cast<void>(::write(child->stdin_fd(), calls.data(), calls.size()));
    // The delay cycles through 0, 5, ... 30 ms, so the kills land at different stages of start-up
    // and writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (i % 7)));
    ASSERT_TRUE(child->kill().ok());
    // Reaps the killed child, so no two writers overlap and none is left when clear_tokens runs.
    child->wait();
  }

  auto cleared = run({"clear_tokens", "{}"});
  ASSERT_EQ(cleared.size(), 1U);
  EXPECT_TRUE(cleared[0]["ok"].is_null());
  // Directory names are checked too; contents are read from regular files only.
  for (const auto& entry : stdfs::recursive_directory_iterator(data)) {
    EXPECT_FALSE(fs::is_temp_file_name(entry.path().filename().native())) << entry.path();
    if (entry.is_regular_file()) {
      EXPECT_EQ(testing::read_text(entry.path()).find("old-"), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
}  // namespace qbh
