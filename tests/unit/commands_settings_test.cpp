/*
 * Runs the settings and notification commands against a real settings.json in a test application's
 * data folder. Saving also switches start at login, seen as a desktop entry in the autostart
 * folder, and the stored notification setting decides whether send_notification emits an event.
 * Wrongly typed members fall back to defaults one by one, while a damaged file makes reading and
 * saving settings fail.
 */
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;
using testing::read_text;
using testing::write_text;

const Json kDefaults = {{"language", "ar"}, {"theme", "dark"}, {"minimizeToTray", true}, {"startOnBoot", false},
                        {"notifications", true}};

class Settings : public ::testing::Test {
 protected:
  stdfs::path settings_file() { return app.xdg().app_data_dir() / "settings.json"; }
  stdfs::path autostart_entry() { return app.xdg().config_home() / "autostart" / "QuillBarrow-Host.desktop"; }
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto result = app.call(name, args);
    EXPECT_TRUE(result.ok()) << name << ": " << result.error();
    return result.ok() ? *result : Json();
  }
  testing::TestApp app;
};

TEST_F(Settings, FreshInstallationAnswersDefaultsInOrder) {
  const Json settings = ok("get_settings");
  EXPECT_EQ(settings.dump(), kDefaults.dump());
  EXPECT_EQ(ok("are_notifications_enabled"), true);
}

TEST_F(Settings, StoredValuesOfAnotherTypeReadAsDefaults) {
  // Each member is judged alone: the valid theme is kept while its wrongly typed neighbours read
  // as defaults. The string "false" is not a boolean, so it gives the default true.
  write_text(settings_file(),
             R"({"language": 7, "theme": "light", "minimizeToTray": "false", "notifications": "false"})");
  const Json settings = ok("get_settings");
  EXPECT_EQ(settings["language"], "ar");
  EXPECT_EQ(settings["theme"], "light");
  EXPECT_EQ(settings["minimizeToTray"], true);
  EXPECT_EQ(settings["notifications"], true);
  EXPECT_EQ(ok("are_notifications_enabled"), true);
}

TEST_F(Settings, SaveRoundTripsAndSwitchesStartAtLogin) {
  testing::LogCapture logs;
  // Each value differs from its default, so an answer made of defaults can't pass as a round trip.
  Json wanted = {{"language", "en"}, {"theme", "light"}, {"minimizeToTray", false}, {"startOnBoot", true},
                 {"notifications", false}};
  EXPECT_TRUE(ok("save_settings", {{"settings", wanted}}).is_null());
  EXPECT_EQ(ok("get_settings").dump(), wanted.dump());
  EXPECT_EQ(Json::parse(read_text(settings_file()))["language"], "en");
  ASSERT_TRUE(stdfs::exists(autostart_entry()));
  // The login entry must carry this argument, since it is what makes setup_app leave the window
  // alone.
  EXPECT_NE(read_text(autostart_entry()).find("--minimized"), std::string::npos);
  EXPECT_TRUE(logs.contains("[INFO][quillbarrow_host_lib::commands::settings] Autostart enabled"));

  wanted["startOnBoot"] = false;
  ok("save_settings", {{"settings", wanted}});
  EXPECT_FALSE(stdfs::exists(autostart_entry()));
  EXPECT_TRUE(logs.contains("Autostart disabled"));
}

TEST_F(Settings, FailedStartAtLoginSwitchIsLoggedAndSettingsStillSaved) {
  testing::LogCapture logs;
  // The autostart folder's place is taken by a file, so the entry can't be written.
  write_text(app.xdg().config_home() / "autostart", "not a folder");
  Json wanted = kDefaults;
  wanted["startOnBoot"] = true;
  // Saving succeeds although the entry can't be written, so the stored setting may say true while
  // no autostart entry exists; the log is where the failure shows.
  EXPECT_TRUE(app.call("save_settings", {{"settings", wanted}}).ok());
  EXPECT_EQ(ok("get_settings")["startOnBoot"], true);
  EXPECT_TRUE(logs.contains("[ERROR][quillbarrow_host_lib::commands::settings] Failed to enable autostart: "));
}

TEST_F(Settings, DamagedStoreFailsAndIsLeftAsItWas) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"language\": \"en\"", "syntax error"},
      {"[1]", "the file does not hold a JSON object"},
      {"{\"language\": " + std::string(400'000, '[') + std::string(400'000, ']') + "}", "nested deeper than 256 levels"},
  };
  for (const auto& [content, cause] : cases) {
    SCOPED_TRACE(cause);
    testing::TestApp fresh;
    const auto file = fresh.xdg().app_data_dir() / "settings.json";
    write_text(file, content);
    auto read = fresh.call("get_settings");
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find(cause), std::string::npos) << read.error();
    // Saving must not replace a file it can't understand. The ".auth" store differs: there a write
    // sets the damaged file aside and starts anew.
    EXPECT_FALSE(fresh.call("save_settings", {{"settings", kDefaults}}).ok());
    EXPECT_EQ(read_text(file), content);
    // This query has no error to report for the same damaged file; it answers with the default,
    // true.
    auto notifications = fresh.call("are_notifications_enabled");
    ASSERT_TRUE(notifications.ok());
    EXPECT_EQ(*notifications, true);
  }
}

TEST_F(Settings, NotificationsFollowTheSetting) {
  EXPECT_TRUE(ok("send_notification", {{"title", "T"}, {"body", "B"}}).is_null());
  auto events = app.shell().events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].event, "show-notification");
  EXPECT_EQ(events[0].payload, (Json{{"title", "T"}, {"body", "B"}}));
  EXPECT_TRUE(events[0].window.empty());

  Json quiet = kDefaults;
  quiet["notifications"] = false;
  ok("save_settings", {{"settings", quiet}});
  EXPECT_EQ(ok("are_notifications_enabled"), false);
  EXPECT_TRUE(ok("send_notification", {{"title", "T"}, {"body", "B"}}).is_null());
  // The recorded events accumulate, so a count still at 1 means the second send emitted nothing,
  // even though the command itself succeeded.
  EXPECT_EQ(app.shell().events().size(), 1U);
}

}  // namespace
}  // namespace qbh
