/*
 * Checks which log lines are written for each target, how a line looks, that its date is in UTC,
 * and that the log file starts afresh rather than outgrow its cap. The tests log through the
 * process-wide logger and read the result back as text, mostly by way of a LogCapture. The last
 * one configures the logger itself, because it needs a file that already has content.
 */
#include "core/log.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace qbh {
namespace {

namespace targets = log::targets;

TEST(Logger, LevelsPerTarget) {
  testing::LogCapture logs;
  struct Case {
    log::Level level;
    std::string_view target;
    const char* message;
    bool written;
  };
  // The same level can pass for one target and not for another: info is written for kLib but not
  // for the client target. A target below the client one, split off by "::", shares its threshold,
  // while "clientele" merely begins with the same letters and does not.
  const std::vector<Case> cases = {
      {log::Level::debug, targets::kLib, "app debug", false},
      {log::Level::info, targets::kLib, "app info", true},
      {log::Level::error, targets::kSettings, "settings error", true},
      {log::Level::info, targets::kWireguardClient, "client info", false},
      {log::Level::warn, targets::kWireguardClient, "client warn", true},
      {log::Level::info, targets::kWireguardInterface, "interface info", false},
      {log::Level::error, targets::kWireguardTunnel, "tunnel error", true},
      {log::Level::info, "quillbarrow_host_lib::wireguard::client::keys", "below client info", false},
      {log::Level::info, "quillbarrow_host_lib::wireguard::clientele", "sibling info", true},
  };
  for (const auto& c : cases) log::log(c.level, c.target, "{}", c.message);
  const std::string text = logs.text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Matching from the closing bracket to the newline keeps "client info" from being found inside
    // "below client info".
    EXPECT_EQ(text.find(std::string("] ") + c.message + "\n") != std::string::npos, c.written);
  }
}

TEST(Logger, LineFormat) {
  testing::LogCapture logs;
  log::warn(targets::kFxServer, "value {} and {}", 1, "two");
  const std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[WARN\]\[quillbarrow_host_lib::commands::fxserver\] value 1 and two\n)");
  EXPECT_TRUE(std::regex_match(logs.text(), line)) << logs.text();
}

TEST(Logger, TimestampsAreUtc) {
  testing::ScopedEnv zone("TZ", "Pacific/Kiritimati");  // UTC+14: the day differs from UTC most hours
  // Makes the C library read the changed TZ; localtime_r need not do so by itself.
  tzset();
  testing::LogCapture logs;
  const auto before = std::time(nullptr);
  log::info(targets::kLib, "when");
  std::tm utc{};
  gmtime_r(&before, &utc);
  char expected[16];
  std::strftime(expected, sizeof expected, "[%Y-%m-%d]", &utc);
  // Searching from position 0 backwards can match only at the start, so this is a prefix test.
  EXPECT_EQ(logs.text().rfind(expected, 0), 0U) << logs.text();
}

TEST(Logger, FileStartsOverWhenFull) {
  log::Config config = log::application_config(std::nullopt);
  testing::LogCapture logs(config);
  const std::string filler(200, 'x');
  std::size_t largest = 0;
  for (int i = 0; i < 400; ++i) {
    log::info(targets::kLib, "{} {}", i, filler);
    largest = std::max<std::size_t>(largest, std::filesystem::file_size(logs.file()));
  }
  EXPECT_LE(largest, log::kLogFileCap);
  // The file restarts only when the next line does not fit, so its peak lies within one line of
  // the cap; 300 bytes leave room for the filler and the prefix.
  EXPECT_GT(largest, log::kLogFileCap - 300);
  // One file only, holding the newest lines, beginning with a whole line.
  const std::string text = logs.text();
  EXPECT_EQ(text.front(), '[');
  EXPECT_NE(text.find("] 399 "), std::string::npos);
  EXPECT_EQ(text.find("] 0 "), std::string::npos);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(logs.file().parent_path())) ++files;
  EXPECT_EQ(files, 1U);
}

TEST(Logger, ExistingFileIsAppendedAndCountsTowardsTheCap) {
  testing::TempDir dir;
  const auto file = dir / "app.log";
  // Only 10 bytes remain, fewer than the timestamp alone needs, so the first line must trigger the
  // restart if the existing size is counted.
  testing::write_text(file, std::string(log::kLogFileCap - 10, 'o'));
  log::Config config = log::application_config(std::nullopt);
  config.console = log::Console::none;
  config.file = file;
  log::configure(config);
  log::info(targets::kLib, "after restart");
  // The configuration is shared by the whole process; without this, later logging would still aim
  // at a file in this test's folder.
  log::configure(log::silent_config());
  const std::string text = testing::read_text(file);
  EXPECT_EQ(text.rfind("[", 0), 0U) << "the old content was discarded once the line no longer fit";
  EXPECT_NE(text.find("after restart"), std::string::npos);
}

}  // namespace
}  // namespace qbh
