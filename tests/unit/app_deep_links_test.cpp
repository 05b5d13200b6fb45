#include "app/deep_links.hpp"

#include "core/log.hpp"
#include "platform/paths.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qbh::app {
namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;
using qbh::testing::LogCapture;
using qbh::testing::mode_of;
using qbh::testing::read_text;
using qbh::testing::TempDir;
using qbh::testing::TestApp;
using qbh::testing::write_text;

constexpr auto kWaitLimit = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr DeepLinkTimings kShortDelays{std::chrono::milliseconds(50), std::chrono::milliseconds(50)};
const std::string kOurDefault = "x-scheme-handler/quillbarrow=host.quillbarrow.desktop-handler.desktop";

// ---------------------------------------------------------------------------------------------
// Parsing

TEST(DeepLinkUrl, ParsesTheParts) {
  struct Case {
    std::string input;
    std::string scheme;
    std::optional<std::string> host;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    std::string serialized;
  };
  const std::vector<Case> cases = {
      {"quillbarrow://auth/callback?code=abc&state=xyz", "quillbarrow", "auth", "/callback", "code=abc&state=xyz",
       std::nullopt, "quillbarrow://auth/callback?code=abc&state=xyz"},
      {"QuillBarrow://Auth/Callback", "quillbarrow", "Auth", "/Callback", std::nullopt, std::nullopt,
       "quillbarrow://Auth/Callback"},
      {"quillbarrow://auth", "quillbarrow", "auth", "", std::nullopt, std::nullopt, "quillbarrow://auth"},
      {"quillbarrow://auth/", "quillbarrow", "auth", "/", std::nullopt, std::nullopt, "quillbarrow://auth/"},
      {"quillbarrow://auth?code=abc", "quillbarrow", "auth", "", "code=abc", std::nullopt, "quillbarrow://auth?code=abc"},
      {"quillbarrow://auth/callback?#", "quillbarrow", "auth", "/callback", "", "", "quillbarrow://auth/callback?#"},
      {"quillbarrow://auth#x?y#z", "quillbarrow", "auth", "", std::nullopt, "x?y#z", "quillbarrow://auth#x?y#z"},
      // Without "//" there is no host: the rest up to "?" or "#" is an opaque path.
      {"quillbarrow:auth/callback?code=1", "quillbarrow", std::nullopt, "auth/callback", "code=1", std::nullopt,
       "quillbarrow:auth/callback?code=1"},
      {"quillbarrow:", "quillbarrow", std::nullopt, "", std::nullopt, std::nullopt, "quillbarrow:"},
      {"quillbarrow:a b ?q", "quillbarrow", std::nullopt, "a b%20", "q", std::nullopt, "quillbarrow:a b%20?q"},
      {"quillbarrow:/auth/callback", "quillbarrow", std::nullopt, "/auth/callback", std::nullopt, std::nullopt,
       "quillbarrow:/auth/callback"},
      {"quillbarrow:/.//x", "quillbarrow", std::nullopt, "//x", std::nullopt, std::nullopt, "quillbarrow:/.//x"},
      {"quillbarrow:///auth/callback", "quillbarrow", "", "/auth/callback", std::nullopt, std::nullopt,
       "quillbarrow:///auth/callback"},
      // Percent-encoding is kept as written; what must be encoded is.
      {"quillbarrow://a%41b/x%2Fy", "quillbarrow", "a%41b", "/x%2Fy", std::nullopt, std::nullopt,
       "quillbarrow://a%41b/x%2Fy"},
      {"quillbarrow://auth/a b/c\"d{}^?q=a b\"'<#f g`", "quillbarrow", "auth", "/a%20b/c%22d%7B%7D%5E", "q=a%20b%22'%3C",
       "f%20g%60", "quillbarrow://auth/a%20b/c%22d%7B%7D%5E?q=a%20b%22'%3C#f%20g%60"},
      {"quillbarrow://h\xc3\xa9/caf\xc3\xa9", "quillbarrow", "h%C3%A9", "/caf%C3%A9", std::nullopt, std::nullopt,
       "quillbarrow://h%C3%A9/caf%C3%A9"},
      // Dot segments are resolved.
      {"quillbarrow://auth/a/../b/./c/%2e%2E/d", "quillbarrow", "auth", "/b/d", std::nullopt, std::nullopt,
       "quillbarrow://auth/b/d"},
      {"quillbarrow://auth/a/..", "quillbarrow", "auth", "/", std::nullopt, std::nullopt, "quillbarrow://auth/"},
      {"quillbarrow://auth/x/../callback", "quillbarrow", "auth", "/callback", std::nullopt, std::nullopt,
       "quillbarrow://auth/callback"},
      // Credentials and port are split off the host.
      {"quillbarrow://user:pa ss@auth:8080/callback", "quillbarrow", "auth", "/callback", std::nullopt, std::nullopt,
       "quillbarrow://user:pa%20ss@auth:8080/callback"},
      {"quillbarrow://a@b:c@auth/x", "quillbarrow", "auth", "/x", std::nullopt, std::nullopt,
       "quillbarrow://a%40b:c@auth/x"},
      {"quillbarrow://auth:/callback", "quillbarrow", "auth", "/callback", std::nullopt, std::nullopt,
       "quillbarrow://auth/callback"},
      {"quillbarrow://auth:0080", "quillbarrow", "auth", "", std::nullopt, std::nullopt, "quillbarrow://auth:80"},
      // Bracketed hosts are IPv6 addresses, written back in their shortest form.
      {"quillbarrow://[0:0::1]:9/x", "quillbarrow", "[::1]", "/x", std::nullopt, std::nullopt, "quillbarrow://[::1]:9/x"},
      {"quillbarrow://[1:0:0:2:0:0:0:3]", "quillbarrow", "[1:0:0:2::3]", "", std::nullopt, std::nullopt,
       "quillbarrow://[1:0:0:2::3]"},
      {"quillbarrow://[::FFFF:127.0.0.1]", "quillbarrow", "[::ffff:7f00:1]", "", std::nullopt, std::nullopt,
       "quillbarrow://[::ffff:7f00:1]"},
      // Surrounding controls and spaces go, and tabs and newlines anywhere.
      {" \x01quillbarrow://auth/callback?code=abc \n", "quillbarrow", "auth", "/callback", "code=abc", std::nullopt,
       "quillbarrow://auth/callback?code=abc"},
      {"quill\tbarrow://au\nth/call\rback", "quillbarrow", "auth", "/callback", std::nullopt, std::nullopt,
       "quillbarrow://auth/callback"},
      {"web+x-1.0://host", "web+x-1.0", "host", "", std::nullopt, std::nullopt, "web+x-1.0://host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
    EXPECT_EQ(url->serialize(), c.serialized);
    // Parsing the serialised form again changes nothing.
    auto again = parse_url(url->serialize());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->serialize(), c.serialized);
  }
}

TEST(DeepLinkUrl, KeepsCredentialsAndPortApart) {
  auto url = parse_url("quillbarrow://us%65r:se:cret@auth:443/callback");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "se%3Acret");
  EXPECT_EQ(url->host, "auth");
  EXPECT_EQ(url->port, 443);
}

TEST(DeepLinkUrl, RejectsTextsThatAreNoUrl) {
  const std::vector<std::string> cases = {
      "",
      "   ",
      "auth/callback",
      "//auth/callback",
      "1quillbarrow://auth",
      "quill barrow://auth",
      "quill_barrow://auth",
      "quillbarrow//auth/callback",
      "quillbarrow",
      ":auth",
      // Forbidden host code points.
      "quillbarrow://au th/callback",
      "quillbarrow://a<b/",
      "quillbarrow://a>b/",
      "quillbarrow://a^b/",
      "quillbarrow://a|b/",
      "quillbarrow://a[b/",
      "quillbarrow://a]b/",
      "quillbarrow://a\\b/",
      "quillbarrow://a\0b/"s,
      // Broken authorities.
      "quillbarrow://user@",
      "quillbarrow://user@/callback",
      "quillbarrow://:8080/callback",
      "quillbarrow://auth:80a/callback",
      "quillbarrow://auth:65536/",
      "quillbarrow://auth:1:2/",
      "quillbarrow://[::1/x",
      "quillbarrow://[::1]x/",
      "quillbarrow://[1::2::3]",
      "quillbarrow://[1:2:3]",
      "quillbarrow://[:1]",
      "quillbarrow://[1:2:3:4:5:6:7:8:9]",
      "quillbarrow://[::127.0.0.01]",
      "quillbarrow://[::127.0.0.256]",
      "quillbarrow://[::127.0.0]",
      "quillbarrow://[www.example.org]",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto url = parse_url(text);
    EXPECT_FALSE(url.ok()) << url->serialize();
  }
}

TEST(DeepLinkUrl, RecognisesTheSignInReturn) {
  struct Case {
    const char* url;
    bool sign_in;
  };
  const std::vector<Case> cases = {
      {"quillbarrow://auth/callback?code=abc&state=xyz", true},
      {"quillbarrow://auth?code=abc", true},
      {"quillbarrow://auth", true},
      {"quillbarrow://auth#code=abc", true},
      {"quillbarrow://auth/callback#state=1", true},
      {"quillbarrow://localhost/auth/callback", true},
      {"quillbarrow://anything/auth/callback?code=1", true},
      {"quillbarrow:/auth/callback", true},
      {"quillbarrow:///auth/callback", true},
      {"QUILLBARROW://auth/callback", true},
      {"quillbarrow://user@auth:1/callback", true},
      {"quillbarrow://auth/x/../callback", true},
      {"quillbarrow://auth/", false},
      {"quillbarrow://auth/callbacks", false},
      {"quillbarrow://auth/callback/", false},
      {"quillbarrow://auth/Callback", false},
      {"quillbarrow://auth//callback", false},
      {"quillbarrow:auth/callback", false},
      {"quillbarrow://AUTH/callback", false},
      {"quillbarrow://authx/callback", false},
      {"quillbarrow://localhost/auth", false},
      {"quillbarrow://localhost/auth/callback/more", false},
      {"quillbarrow://localhost/AUTH/callback", false},
      {"quillbarrow://settings", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = parse_url(c.url);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(is_oauth_callback_url(*url), c.sign_in);
  }
}

TEST(DeepLinkUrl, StartupLinksAreOurSchemeArgumentsInOrder) {
  const std::vector<std::string> arguments = {
      "quillbarrow://auth/callback?code=program-name",
      "--minimized",
      "quillbarrow://auth/callback?code=1",
      "https://example.org/auth/callback",
      "QuillBarrow://auth?code=2",
      "quillbarrow:auth/callback",
      " quillbarrow://auth",
      "quillbarrow://settings",
  };
  EXPECT_EQ(startup_links(arguments), (std::vector<std::string>{"quillbarrow://auth/callback?code=1",
                                                                "QuillBarrow://auth?code=2", "quillbarrow://settings"}));
  EXPECT_TRUE(startup_links({}).empty());
  EXPECT_TRUE(startup_links({"quillbarrow://auth"}).empty());
}

// ---------------------------------------------------------------------------------------------
// Registration

class SchemeRegistration : public ::testing::Test {
 protected:
  stdfs::path applications() const { return dir_.path() / "share" / "applications"; }
  stdfs::path entry() const { return applications() / kSchemeHandlerEntry; }
  stdfs::path mimeapps() const { return applications() / kMimeAppsList; }

  TempDir dir_;
  const stdfs::path exe_ = "/opt/quillbarrow/quillbarrow-host";
};

TEST_F(SchemeRegistration, WritesTheHandlerEntryAndANewAssociationList) {
  const testing::ScopedUmask umask(0077);
  auto registered = register_url_scheme(applications(), exe_);
  ASSERT_TRUE(registered.ok()) << registered.error();
  EXPECT_EQ(read_text(entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=QuillBarrow-Host\n"
            "Exec=/opt/quillbarrow/quillbarrow-host %u\n"
            "MimeType=x-scheme-handler/quillbarrow;\n"
            "NoDisplay=true\n"
            "Terminal=false\n");
  EXPECT_EQ(mode_of(entry()), 0644U);
  EXPECT_EQ(read_text(mimeapps()), "[Default Applications]\n" + kOurDefault + "\n");
  EXPECT_EQ(mode_of(mimeapps()), 0644U);
  const unsigned dir_mode = mode_of(applications());
  EXPECT_TRUE(dir_mode == 0755U || dir_mode == 0700U) << std::oct << dir_mode;

  // Registering again leaves both files as they are.
  ASSERT_TRUE(register_url_scheme(applications(), exe_).ok());
  EXPECT_EQ(read_text(mimeapps()), "[Default Applications]\n" + kOurDefault + "\n");
}

TEST_F(SchemeRegistration, QuotesAnExecutablePathWithSpacesAndQuotes) {
  auto registered = register_url_scheme(applications(), "/home/me/Quill Barrow/the \"host\" 100%");
  ASSERT_TRUE(registered.ok()) << registered.error();
  // Exec quoting ("\"" inside quotes, "%%"), then the string-value escaping doubles each backslash.
  EXPECT_NE(read_text(entry()).find("\nExec=\"/home/me/Quill Barrow/the \\\\\"host\\\\\" 100%%\" %u\n"), std::string::npos)
      << read_text(entry());
  EXPECT_EQ(scheme_handler_entry_text("/home/me/Quill Barrow/the \"host\" 100%"), read_text(entry()));
}

TEST_F(SchemeRegistration, RefusesAProgramPathWithANul) {
  EXPECT_FALSE(register_url_scheme(applications(), stdfs::path("/opt/a\0b"s)).ok());
  EXPECT_FALSE(stdfs::exists(entry()));
}

TEST_F(SchemeRegistration, UpdatesAnExistingAssociationListKeepingTheRest) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string added = "[Added Associations]\ntext/html=browser.desktop;\nx-scheme-handler/quillbarrow=old.desktop;\n";
  const std::vector<Case> cases = {
      {"an old default replaced",
       added + "\n[Default Applications]\n# kept comment\ntext/html=browser.desktop\n"
               "x-scheme-handler/quillbarrow=old.desktop\nx-scheme-handler/https=browser.desktop\n\n"
               "[Removed Associations]\nimage/png=viewer.desktop;\n",
       added + "\n[Default Applications]\n# kept comment\ntext/html=browser.desktop\n" + kOurDefault +
           "\nx-scheme-handler/https=browser.desktop\n\n[Removed Associations]\nimage/png=viewer.desktop;\n"},
      {"spaced key and duplicates",
       "[Default Applications]\nx-scheme-handler/quillbarrow = old.desktop\na/b=c.desktop\n"
       "x-scheme-handler/quillbarrow=other.desktop\n",
       "[Default Applications]\n" + kOurDefault + "\na/b=c.desktop\n"},
      {"a default group without our key",
       "[Default Applications]\ntext/html=browser.desktop\n\n[Other]\nx=y\n",
       "[Default Applications]\n" + kOurDefault + "\ntext/html=browser.desktop\n\n[Other]\nx=y\n"},
      {"no default group", added, added + "\n[Default Applications]\n" + kOurDefault + "\n"},
      {"no default group and no final newline", "[Added Associations]\na/b=c.desktop;",
       "[Added Associations]\na/b=c.desktop;\n\n[Default Applications]\n" + kOurDefault + "\n"},
      {"the group header as the unterminated last line", "a=b\n[Default Applications]",
       "a=b\n[Default Applications]\n" + kOurDefault + "\n"},
      {"an unterminated last line replaced", "[Default Applications]\nx-scheme-handler/quillbarrow=old.desktop",
       "[Default Applications]\n" + kOurDefault},
      {"carriage returns kept", "[Default Applications]\r\nx-scheme-handler/quillbarrow=old.desktop\r\na=b\r\n",
       "[Default Applications]\r\n" + kOurDefault + "\r\na=b\r\n"},
      {"an empty file", "", "[Default Applications]\n" + kOurDefault + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::create_directories(applications());
    write_text(mimeapps(), c.before);
    stdfs::permissions(mimeapps(), stdfs::perms(0640));
    auto registered = register_url_scheme(applications(), exe_);
    ASSERT_TRUE(registered.ok()) << registered.error();
    EXPECT_EQ(read_text(mimeapps()), c.after);
    EXPECT_EQ(mode_of(mimeapps()), 0640U);
  }
}

TEST_F(SchemeRegistration, UpdatesAListBehindASymbolicLinkInPlace) {
  const stdfs::path kept = dir_.path() / "dotfiles" / "mimeapps.list";
  stdfs::create_directories(kept.parent_path());
  write_text(kept, "[Default Applications]\na=b\n");
  stdfs::create_directories(applications());
  stdfs::create_symlink(kept, mimeapps());
  ASSERT_TRUE(register_url_scheme(applications(), exe_).ok());
  EXPECT_TRUE(stdfs::is_symlink(mimeapps()));
  EXPECT_EQ(read_text(kept), "[Default Applications]\n" + kOurDefault + "\na=b\n");
}

TEST_F(SchemeRegistration, LeavesAnUnreadableListAloneAndFails) {
  stdfs::create_directories(mimeapps());
  write_text(mimeapps() / "inside", "x");
  auto registered = register_url_scheme(applications(), exe_);
  ASSERT_FALSE(registered.ok());
  EXPECT_NE(registered.error().find("mimeapps.list"), std::string::npos) << registered.error();
  EXPECT_TRUE(stdfs::is_directory(mimeapps()));
  EXPECT_EQ(read_text(mimeapps() / "inside"), "x");
}

TEST_F(SchemeRegistration, FailsWhenTheFolderCannotBeMade) {
  stdfs::create_directories(applications().parent_path());
  write_text(applications(), "a file in the way");
  EXPECT_FALSE(register_url_scheme(applications(), exe_).ok());
  EXPECT_EQ(read_text(applications()), "a file in the way");
}

// ---------------------------------------------------------------------------------------------
// Emission

// Polls the recorded events until there are `count` of them (or the limit passes).
std::vector<shell::RecordedEvent> wait_for_events(TestApp& app, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  auto events = app.shell().events();
  while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
    events = app.shell().events();
  }
  return events;
}

struct Delivery {
  std::string window;
  std::string url;
  bool operator==(const Delivery&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Delivery& delivery) {
  return out << "[" << delivery.window << "] " << delivery.url;
}

std::vector<Delivery> deliveries(const std::vector<shell::RecordedEvent>& events) {
  std::vector<Delivery> out;
  for (const auto& event : events) {
    EXPECT_EQ(event.event, kOAuthCallbackEvent);
    EXPECT_TRUE(event.payload.is_string()) << event.payload.dump();
    out.push_back({event.window, event.payload.is_string() ? event.payload.get<std::string>() : event.payload.dump()});
  }
  return out;
}

std::vector<Delivery> both(const std::string& url) { return {{"", url}, {"main", url}}; }

log::Config debug_logging() {
  log::Config config = log::application_config(std::nullopt);
  config.global = log::Level::debug;
  return config;
}

TEST(DeepLinkEmission, GoesAppWideThenThroughTheMainWindow) {
  TestApp app;
  emit_oauth_callback(app.handle(), "quillbarrow://auth/callback?code=abc");
  EXPECT_EQ(deliveries(app.shell().events()), both("quillbarrow://auth/callback?code=abc"));
}

TEST(DeepLinkEmission, GoesOnlyAppWideWithoutAMainWindow) {
  TestApp app;
  app.shell().set_main_window_present(false);
  emit_oauth_callback(app.handle(), "quillbarrow://auth?code=abc");
  EXPECT_EQ(deliveries(app.shell().events()), (std::vector<Delivery>{{"", "quillbarrow://auth?code=abc"}}));
}

// A shell whose event deliveries fail; everything else is the recording shell's.
class FailingEventsShell final : public shell::Shell {
 public:
  explicit FailingEventsShell(shell::RecordingShell& inner) : inner_(inner) {}
  Result<void> emit(std::string_view event, const Json& payload) override {
    (void)inner_.emit(event, payload);
    return make_error("the interface is gone");
  }
  Result<void> emit_to(std::string_view window, std::string_view event, const Json& payload) override {
    (void)inner_.emit_to(window, event, payload);
    return make_error("the window is gone");
  }
  bool has_window(std::string_view window) override { return inner_.has_window(window); }
  Result<void> show_window(std::string_view window) override { return inner_.show_window(window); }
  Result<void> hide_window(std::string_view window) override { return inner_.hide_window(window); }
  Result<void> minimize_window(std::string_view window) override { return inner_.minimize_window(window); }
  Result<void> focus_window(std::string_view window) override { return inner_.focus_window(window); }
  Result<stdfs::path> app_data_dir() override { return inner_.app_data_dir(); }
  Result<std::shared_ptr<shell::KeyValueStore>> open_store(std::string_view name) override {
    return inner_.open_store(name);
  }
  Result<void> set_autostart(bool enabled) override { return inner_.set_autostart(enabled); }
  Result<void> create_tray(const std::vector<shell::TrayMenuItem>& items, shell::TrayHandlers handlers) override {
    return inner_.create_tray(items, std::move(handlers));
  }
  bool tray_shown() override { return inner_.tray_shown(); }
  void exit(int code) override { inner_.exit(code); }

 private:
  shell::RecordingShell& inner_;
};

TEST(DeepLinkEmission, AFailedDeliveryIsLoggedAndTheNextOneStillTried) {
  TestApp app;
  FailingEventsShell failing(app.shell());
  const AppHandle handle(failing, app.handle().state(), app.handle().runtime());
  LogCapture logs;
  emit_oauth_callback(handle, "quillbarrow://auth?code=abc");
  EXPECT_EQ(deliveries(app.shell().events()), both("quillbarrow://auth?code=abc"));
  EXPECT_TRUE(logs.contains("[ERROR][quillbarrow_host_lib] Failed to emit oauth-callback app-wide: the interface is gone\n"))
      << logs.text();
  EXPECT_TRUE(logs.contains("[ERROR][quillbarrow_host_lib] Failed to emit oauth-callback to window: the window is gone\n"))
      << logs.text();
}

TEST(DeepLinkSetup, RegistersAndEmitsAStartupSignInReturnAfterTheDelay) {
  TestApp app;
  LogCapture logs(debug_logging());
  setup_deep_links(app.handle(),
                   {"/usr/bin/quillbarrow-host", "quillbarrow://settings", "--minimized",
                    "quillbarrow://auth/callback?code=a b&state=xyz"},
                   kShortDelays);
  // Nothing before the delay has passed.
  EXPECT_TRUE(app.shell().events().empty());

  const auto events = wait_for_events(app, 2);
  // The serialised form goes out, so the space arrives encoded.
  EXPECT_EQ(deliveries(events), both("quillbarrow://auth/callback?code=a%20b&state=xyz"));
  EXPECT_TRUE(app.shell().window_requests().empty());

  const stdfs::path applications = app.xdg().data_home() / "applications";
  auto exe = platform::current_exe();
  ASSERT_TRUE(exe.ok()) << exe.error();
  EXPECT_EQ(read_text(applications / kSchemeHandlerEntry), scheme_handler_entry_text(*exe));
  EXPECT_NE(read_text(applications / kMimeAppsList).find(kOurDefault), std::string::npos);

  EXPECT_TRUE(logs.contains("[DEBUG][quillbarrow_host_lib] Startup deep link: quillbarrow://settings\n")) << logs.text();
  EXPECT_TRUE(logs.contains("[DEBUG][quillbarrow_host_lib] Startup deep link: quillbarrow://auth/callback?code=a b&state=xyz\n"))
      << logs.text();
}

TEST(DeepLinkSetup, AFailedRegistrationIsLoggedAndTheLinksStillRouted) {
  TestApp app;
  LogCapture logs;
  stdfs::create_directories(app.xdg().data_home());
  write_text(app.xdg().data_home() / "applications", "in the way");
  setup_deep_links(app.handle(), {"qbh", "quillbarrow://auth?code=1"}, kShortDelays);
  EXPECT_EQ(deliveries(wait_for_events(app, 2)), both("quillbarrow://auth?code=1"));
  EXPECT_TRUE(logs.contains("[ERROR][quillbarrow_host_lib] Failed to register deep link: ")) << logs.text();
}

TEST(DeepLinkSetup, StartsWithoutLinks) {
  TestApp app;
  setup_deep_links(app.handle(), {"/usr/bin/quillbarrow-host"}, kShortDelays);
  setup_deep_links(app.handle(), {}, kShortDelays);
  EXPECT_TRUE(stdfs::exists(app.xdg().data_home() / "applications" / kSchemeHandlerEntry));
  EXPECT_TRUE(app.shell().events().empty());
}

TEST(DeepLinkSecondInstance, EmitsTheTextExactlyAsReceived) {
  TestApp app;
  LogCapture logs(debug_logging());
  route_second_instance_links(app.handle(),
                              {"quillbarrow://auth/callback?first=program-name", "https://auth/callback",
                               "--minimized", "quillbarrow://auth/elsewhere", "quillbarrow://au th/callback",
                               "quillbarrow://auth/callback?a= b&c=%20d"},
                              kShortDelays);
  EXPECT_TRUE(app.shell().events().empty());
  EXPECT_EQ(deliveries(wait_for_events(app, 2)), both("quillbarrow://auth/callback?a= b&c=%20d"));
  EXPECT_TRUE(app.shell().window_requests().empty());
  EXPECT_TRUE(logs.contains("[DEBUG][quillbarrow_host_lib] Deep link from second instance: quillbarrow://auth/elsewhere\n"))
      << logs.text();
  EXPECT_FALSE(logs.contains("https://auth/callback")) << logs.text();
}

TEST(DeepLinkSecondInstance, TakesOurSchemeInAnyCase) {
  TestApp app;
  route_second_instance_links(app.handle(), {"qbh", "QuillBarrow://auth?code=1"}, kShortDelays);
  EXPECT_EQ(deliveries(wait_for_events(app, 2)), both("QuillBarrow://auth?code=1"));
}

TEST(DeepLinkRuntimeEvent, IgnoresAPayloadThatIsNotAListOfUrls) {
  TestApp app;
  const std::vector<Json> payloads = {
      Json(nullptr),
      Json("quillbarrow://auth/callback"),
      Json::object({{"url", "quillbarrow://auth/callback"}}),
      Json::array({"quillbarrow://auth/callback", 5}),
      Json::array({"quillbarrow://auth/callback", "not a url"}),
      Json::array({"not a url", "quillbarrow://auth/callback"}),
      Json::array({Json::array({"quillbarrow://auth/callback"})}),
      Json::array(),
  };
  for (const auto& payload : payloads) {
    SCOPED_TRACE(payload.dump());
    handle_deep_link_event(app.handle(), payload);
    EXPECT_TRUE(app.shell().events().empty());
    EXPECT_TRUE(app.shell().window_requests().empty());
  }
}

TEST(DeepLinkRuntimeEvent, BringsTheWindowForwardAndEmitsEachSignInReturn) {
  TestApp app;
  LogCapture logs(debug_logging());
  handle_deep_link_event(app.handle(), Json::array({"quillbarrow://settings", "https://example.org/auth/callback",
                                                    "quillbarrow://auth/callback?code=x y"}));
  EXPECT_EQ(app.shell().window_requests(), (std::vector<std::string>{"show main", "focus main"}));
  EXPECT_EQ(deliveries(app.shell().events()), both("quillbarrow://auth/callback?code=x%20y"));
  EXPECT_TRUE(logs.contains("[DEBUG][quillbarrow_host_lib] Runtime deep link: quillbarrow://settings\n")) << logs.text();
  EXPECT_TRUE(logs.contains("[DEBUG][quillbarrow_host_lib] Runtime deep link: quillbarrow://auth/callback?code=x y\n"))
      << logs.text();
}

}  // namespace
}  // namespace qbh::app
