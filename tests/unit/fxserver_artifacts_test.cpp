/*
 * Drives the artifact commands against a local fake HTTP server and compares their results, error
 * texts and progress events with exact expectations. The listing tests hand HTML straight to the
 * link picker, while the fixture tests point an environment variable at the fake server, set up
 * its routes, and then either run a registered command or call the download function directly.
 * Failure tests also look at the destination folder afterwards, because a refused or broken
 * download must leave neither a partial file nor a damaged older one. The last fixture test chains
 * the three commands, feeding the output of each into the next. Event payloads are recorded by the
 * test app's shell and accumulate for the length of one test.
 */
#include "command_layer/command_table.hpp"
#include "commands/fxserver/artifact_commands.hpp"
#include "fakes/fake_artifact_server.hpp"
#include "fxserver/artifacts.hpp"
#include "platform/peers.hpp"
#include "platform/process.hpp"
#include "platform/profile.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace qbh {
namespace {

using namespace std::string_literals;

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::ArtifactRoute;
using testing::FakeArtifactServer;
using ::testing::StartsWith;

// Listing and archive requests send different User-Agent values, and the tests compare each in
// full, so swapping the two fails.
constexpr const char* kListingUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
constexpr const char* kDownloadUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";
constexpr const char* kDownloadAccept = "application/octet-stream, application/x-xz, */*";
constexpr const char* kArchivePath = "/artifacts/7301/fx.tar.xz";
// Above the smallest accepted declared length.
constexpr std::size_t kArchiveBytes = 12'000'000;

// Builds the relative href the listing uses, without checking either part, so cases can pass
// broken builds and hashes. The listing table expects the 'a' hash for links made with the
// default, so that default has to stay equal to commit_hash('a').
std::string link(const std::string& build, const std::string& hash = FakeArtifactServer::commit_hash()) {
  return "./" + build + "-" + hash + platform::profile::kArtifactArchiveSuffix;
}

// The names in a folder.
std::set<std::string> entries_of(const stdfs::path& folder) {
  // Looks at one level only and keeps bare file names, so a test can compare the whole folder
  // content with a literal set, whatever order the iterator gives.
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// For one scope the process may write files of at most `bytes`; a longer write fails with EFBIG
// instead of raising SIGXFSZ. A disk that fills up mid-download, without needing one.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // The signal has to be ignored before the limit drops, because the default action of SIGXFSZ
    // ends the process and with it the whole test run.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Copying the previous values keeps the hard limit. Only the soft one is lowered, and an
    // unprivileged process may raise that again up to the hard limit, which the destructor depends
    // on.
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // Undoes the steps in reverse: the limit is lifted while the signal is still ignored, so a write
  // between the two calls can't kill the process.
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  // A copy would restore the limit and the handler a second time, possibly in the middle of
  // another scope.
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = SIG_DFL;
};

// ---- choosing the newest build on the listing page ------------------------------------------------

struct PickCase {
  std::string name;
  std::string html;
  std::optional<std::string> version;  // none: no link is acceptable
  std::string link_path = {};          // expected tail of download_url when a version is chosen
};

// Each page goes through the picker alone, with no network. Cases with a bad link usually pair it
// with a valid build 7000, so they show that the bad link is skipped and does not spoil the page.
TEST(ArtifactListing, NewestValidBuildWins) {
  const std::string hash_a = FakeArtifactServer::commit_hash('a');
  const std::string hash_b = FakeArtifactServer::commit_hash('b');
  const std::string suffix = platform::profile::kArtifactArchiveSuffix;
  const auto page = [](const std::vector<std::string>& hrefs) { return FakeArtifactServer::listing_page(hrefs); };
  // Builds compare as numbers: as text "999" would beat "1000". The upper bound is 32 bits, so
  // 4294967295 wins over 7000 while 4294967296 is dropped and 7000 remains. With two equal builds
  // the earlier link stays, so a later one must be strictly greater to replace it. A hash needs
  // exactly 40 hex digits in either case. Only links relative to the listing count, which is why
  // the absolute ones with 7301 and 7302 lose to 7000.
  const std::vector<PickCase> cases = {
      {"greater build", page({link("7290"), link("7301")}), "7301", "7301-" + hash_a + suffix},
      {"greater build first", page({link("7301"), link("7290")}), "7301", "7301-" + hash_a + suffix},
      {"numeric, not text order", page({link("999"), link("1000")}), "1000", "1000-" + hash_a + suffix},
      {"equal builds: first in document order", page({link("7301", hash_a), link("7301", hash_b)}), "7301",
       "7301-" + hash_a + suffix},
      {"hash of 39 digits", page({link("7000"), link("7301", std::string(39, 'a'))}), "7000",
       "7000-" + hash_a + suffix},
      {"hash of 41 digits", page({link("7000"), link("7301", std::string(41, 'a'))}), "7000",
       "7000-" + hash_a + suffix},
      {"hash with a non-hex digit", page({link("7000"), link("7301", std::string(39, 'a') + "g")}), "7000",
       "7000-" + hash_a + suffix},
      {"upper-case hash", page({link("7301", std::string(40, 'F'))}), "7301", "7301-" + std::string(40, 'F') + suffix},
      {"empty build", page({link("7000"), link("")}), "7000", "7000-" + hash_a + suffix},
      {"build with letters", page({link("7000"), link("73a1")}), "7000", "7000-" + hash_a + suffix},
      {"build above 32 bits", page({link("7000"), link("4294967296")}), "7000", "7000-" + hash_a + suffix},
      {"largest 32-bit build", page({link("7000"), link("4294967295")}), "4294967295", "4294967295-" + hash_a + suffix},
      {"plus sign kept as written", page({link("7000"), link("+7301")}), "+7301", "+7301-" + hash_a + suffix},
      {"another archive name", page({link("7000"), "./7301-" + hash_a + "/server.zip"}), "7000",
       "7000-" + hash_a + suffix},
      {"absolute link to the same archive",
       page({link("7000"), "/artifacts/fivem/7301-" + hash_a + suffix, "https://elsewhere/7302-" + hash_a + suffix}),
       "7000", "7000-" + hash_a + suffix},
      {"repeated ./ removed", page({"././" + link("7301")}), "7301", "7301-" + hash_a + suffix},
      {"build 0 is never chosen", page({link("0")}), std::nullopt},
      {"no acceptable link", page({"./readme.txt", "../"}), std::nullopt},
      {"no links at all", "<html><body><p>maintenance</p></body></html>", std::nullopt},
      {"href entities decoded", "<a href=\"&#46;/7301-" + hash_a + suffix + "\">x</a>", "7301",
       "7301-" + hash_a + suffix},
      {"commented-out link ignored", "<!-- <a href=\"" + link("9999") + "\"> --><a href=\"" + link("7000") + "\">x</a>",
       "7000", "7000-" + hash_a + suffix},
      {"anchor without href", "<a name=\"" + link("9999") + "\">x</a><a href=\"" + link("7000") + "\">y</a>", "7000",
       "7000-" + hash_a + suffix},
      {"unclosed markup still parsed", "<table><tr><td><a href=\"" + link("7301") + "\"><div><span>", "7301",
       "7301-" + hash_a + suffix},
      {"upper-case tag and attribute", "<A HREF=\"" + link("7301") + "\">x</A>", "7301", "7301-" + hash_a + suffix},
  };
  // The trailing slash matters: the expected address is this text with the link path appended.
  const std::string listing = "https://artifacts.example/channel/";
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto picked = fxserver::pick_latest_artifact(test.html, listing);
    if (!test.version) {
      // The streamed version is evaluated only when the assertion fails, that is when a build was
      // picked, so reading it here is valid.
      ASSERT_FALSE(picked.ok()) << picked->version;
      EXPECT_EQ(picked.error(), "No valid artifacts found on the page");
      continue;
    }
    ASSERT_TRUE(picked.ok()) << picked.error();
    // The version is compared as text, so "+7301" must come back with its sign although it was
    // ranked as a number.
    EXPECT_EQ(picked->version, *test.version);
    // The leading "./" must be gone from the link, even when repeated: "././" before "./7301-..."
    // still gives the listing address followed directly by "7301-...".
    EXPECT_EQ(picked->download_url, listing + test.link_path);
  }
}

// ---- the commands against the fake artifact host --------------------------------------------------

class Artifacts : public ::testing::Test {
 protected:
  // The table is declared last but is still fully built before this body runs, so registering into
  // it here is valid.
  Artifacts() { fxserver::register_artifact_commands(table); }

  // Looks the command up and runs its body directly, so argument parsing is covered but the task
  // mode plays no part. An unknown name is recorded as a failure and returned as an error, because
  // the fatal assertions can't be used in a function that returns a value.
  app::CommandResult call(const std::string& name, const Json& args = Json::object()) {
    const auto* command = table.find(name);
    if (command == nullptr) {
      ADD_FAILURE() << "no command " << name;
      return make_error("missing");
    }
    return command->body(app.handle(), args);
  }

  // Skips the command layer so that a test can pass its own limits, which the command's arguments
  // in these tests don't carry.
  Result<std::string> download(const std::string& url, const stdfs::path& dest,
                               const fxserver::DownloadOptions& options = {}) {
    return fxserver::download_artifact(app.handle().events(), url, dest.string(), options);
  }

  // Returns the payloads in recorded order and checks on the way that nothing but progress was
  // emitted and that no event was aimed at a single window. Events are not cleared, so a second
  // call returns the earlier ones again.
  std::vector<Json> progress_events() {
    std::vector<Json> payloads;
    for (const auto& event : app.shell().events()) {
      EXPECT_EQ(event.event, "download-progress");
      EXPECT_TRUE(event.window.empty()) << "sent to one window only";
      payloads.push_back(event.payload);
    }
    return payloads;
  }

  // Member order matters. The server must exist before its address goes into the environment, and
  // the variable is set before the app is built. Destruction runs backwards, so the app is gone
  // before the variable is restored and the server stops.
  FakeArtifactServer server;
  testing::ScopedEnv artifacts_url{platform::peers::kArtifactsUrlVariable, server.base_url()};
  testing::TestApp app;
  testing::TempDir dir;
  app::CommandTable table;
};

TEST_F(Artifacts, CommandsAreSpawnedTasksWithTheirArgumentKeys) {
  for (const char* name : {"fetch_latest_artifact", "download_artifact", "extract_7z"}) {
    SCOPED_TRACE(name);
    const auto* command = table.find(name);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->mode, app::Mode::task);
  }
  // The arguments are checked before anything is fetched: destPath is absent, and the error names
  // both the key and the command.
  const auto missing = call("download_artifact", {{"url", server.url(kArchivePath)}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `destPath` for command `download_artifact`: command download_artifact missing required key "
            "destPath");
  // A number where a string belongs is refused too. Only the start of the message is fixed here,
  // since the rest describes the type mismatch.
  const auto wrong = call("extract_7z", {{"archivePath", 7}, {"destDir", "x"}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_THAT(wrong.error(), StartsWith("invalid args `archivePath` for command `extract_7z`: "));
}

TEST_F(Artifacts, FetchNamesTheNewestBuildBelowTheListingAddress) {
  const std::string hash = FakeArtifactServer::commit_hash('c');
  // The 7400 link has the highest number but neither a proper hash nor the archive name, so 7301
  // must win.
  server.set_listing(FakeArtifactServer::listing_page({link("7290", hash), link("7301", hash), "./7400-short/x"}));
  const auto result = call("fetch_latest_artifact");
  ASSERT_TRUE(result.ok()) << result.error();
  // Comparing the dumped text catches an additional key as well as a wrong value.
  EXPECT_EQ(result->dump(),
            Json({{"version", "7301"},
                  {"download_url", server.listing_url() + "7301-" + hash + platform::profile::kArtifactArchiveSuffix}})
                .dump());
  const auto requests = server.requests_to(server.listing_path());
  // One fetch of the page has to be enough; a retry or a second lookup would raise the count.
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].headers.at("User-Agent"), kListingUserAgent);
}

TEST_F(Artifacts, FetchDecodesThePageByItsDeclaredCharset) {
  // UTF-16 carries every ASCII character with a NUL beside it: read as bytes no link would match.
  const std::string page = FakeArtifactServer::listing_page({link("7301")});
  // These two bytes are the little-endian byte order mark, so the low byte of each character has
  // to come first in the loop below.
  std::string utf16 = "\xFF\xFE";
  for (const char c : page) {
    // Valid for ASCII only, where the high byte is zero: '7' becomes 37 00.
    utf16 += c;
    utf16 += '\0';
  }
  server.route(server.listing_path(), ArtifactRoute::page(utf16, "text/html; charset=UTF-16"));
  const auto result = call("fetch_latest_artifact");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["version"], "7301");
}

TEST_F(Artifacts, FetchFailuresNameTheirCause) {
  server.route(server.listing_path(), ArtifactRoute::status_only(503));
  auto result = call("fetch_latest_artifact");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to fetch artifacts: HTTP 503 Service Unavailable");

  // Replaces the 503 route with a page that loads but offers only a text file and build 0, so the
  // failure now comes from picking and not from fetching.
  server.set_listing(FakeArtifactServer::listing_page({"./readme.txt", link("0")}));
  result = call("fetch_latest_artifact");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No valid artifacts found on the page");

  // Nothing listens on the port of a server that is gone.
  std::string gone;
  {
    // The inner scope ends the server's life while its address is kept, giving a loopback port
    // that was real a moment ago.
    FakeArtifactServer stopped;
    gone = stopped.base_url();
  }
  // Overrides the fixture's variable for the rest of the test. The app already exists, so this
  // works because the address is looked up when the command runs.
  const testing::ScopedEnv nowhere(platform::peers::kArtifactsUrlVariable, gone);
  result = call("fetch_latest_artifact");
  ASSERT_FALSE(result.ok());
  // The tail of the message comes from the failed connection and may vary, so only the prefix is
  // compared.
  EXPECT_THAT(result.error(), StartsWith("Failed to fetch artifacts page: "));
}

TEST_F(Artifacts, DownloadStreamsTheArchiveWithPacedProgress) {
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> seen;
  // The callback refers to the mutex and the vector above, so no event may arrive after this test
  // body ends. The lock covers events raised on another thread.
  app.shell().on_event([&](const shell::RecordedEvent&) {
    const std::lock_guard lock(mutex);
    seen.push_back(std::chrono::steady_clock::now());
  });
  const std::string bytes = FakeArtifactServer::archive_bytes(kArchiveBytes);
  ArtifactRoute route = ArtifactRoute::archive(bytes);
  // Small blocks in quick succession: many chunks per progress interval, about a second in all.
  route.block_bytes = 60'000;
  // 12,000,000 bytes in blocks of 60,000 make 200 blocks, and 200 pauses of 5 ms add up to one
  // second.
  route.block_pause = 5ms;
  server.route(kArchivePath, route);
  // Neither "downloads" nor "nested" exists yet, so success also shows that missing parent folders
  // are created.
  const stdfs::path dest = dir / "downloads" / "nested" / "fx.tar.xz";

  const auto result = call("download_artifact", {{"url", server.url(kArchivePath)}, {"destPath", dest.string()}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, Json(dest.string()));
  EXPECT_EQ(testing::read_text(dest), bytes);

  const auto requests = server.requests_to(kArchivePath);
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].headers.at("User-Agent"), kDownloadUserAgent);
  EXPECT_EQ(requests[0].headers.at("Accept"), kDownloadAccept);

  const auto events = progress_events();
  ASSERT_GE(events.size(), 3U) << "a second-long download reports several times";
  const std::regex speed_format(R"(\d+\.\d MB/s)");
  std::uint64_t previous = 0;
  // Stops before the last event, which is the closing report and has fixed values checked further
  // down.
  for (std::size_t index = 0; index + 1 < events.size(); ++index) {
    SCOPED_TRACE(index);
    const Json& event = events[index];
    // Rebuilds the payload from the event's own changing values, so this line checks the set of
    // keys and the total. The values themselves are checked below.
    EXPECT_EQ(event.dump(), Json({{"downloaded", event["downloaded"]},
                                  {"total", kArchiveBytes},
                                  {"percentage", event["percentage"]},
                                  {"speed", event["speed"]}})
                                .dump());
    const auto downloaded = event["downloaded"].get<std::uint64_t>();
    // Strictly greater, so a report without new bytes since the previous one fails, as does a
    // first report of zero.
    EXPECT_GT(downloaded, previous);
    EXPECT_LE(downloaded, kArchiveBytes);
    // The percentage is sent unrounded: 6,000,000 of 12,000,000 bytes is 50.0, and values in
    // between keep their fraction.
    EXPECT_DOUBLE_EQ(event["percentage"].get<double>(),
                     static_cast<double>(downloaded) / static_cast<double>(kArchiveBytes) * 100.0);
    EXPECT_TRUE(std::regex_match(event["speed"].get<std::string>(), speed_format)) << event["speed"];
    previous = downloaded;
  }
  {
    const std::lock_guard lock(mutex);
    // Each recorded event needs its own time stamp, otherwise the gaps below would belong to the
    // wrong reports.
    ASSERT_EQ(seen.size(), events.size());
    // Never two reports within the interval; the closing report may follow at once.
    for (std::size_t index = 1; index + 1 < seen.size(); ++index) {
      EXPECT_GE(seen[index] - seen[index - 1], fxserver::kProgressInterval) << "report " << index;
    }
  }
  EXPECT_EQ(events.back().dump(),
            Json({{"downloaded", kArchiveBytes}, {"total", kArchiveBytes}, {"percentage", 100.0}, {"speed", "0 MB/s"}})
                .dump());
}

// The body of 3,000,000 bytes is below the accepted minimum, yet it passes because a chunked
// answer declares no length to test.
TEST_F(Artifacts, DownloadWithoutDeclaredLengthReportsNoPercentage) {
  ArtifactRoute route = ArtifactRoute::archive(FakeArtifactServer::archive_bytes(3'000'000));
  route.chunked = true;
  route.block_bytes = 50'000;
  // 60 blocks with a 10 ms pause take about 0.6 s, long enough for at least one paced report
  // before the closing one.
  route.block_pause = 10ms;
  server.route(kArchivePath, route);
  const stdfs::path dest = dir / "fx.tar.xz";
  const auto result = download(server.url(kArchivePath), dest);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(stdfs::file_size(dest), 3'000'000U);

  const auto events = progress_events();
  ASSERT_GE(events.size(), 2U);
  for (std::size_t index = 0; index + 1 < events.size(); ++index) {
    EXPECT_EQ(events[index]["total"], 0);
    EXPECT_EQ(events[index]["percentage"], 0.0);
  }
  // The closing report carries 0 for both sizes although 3,000,000 bytes were saved, so 100
  // percent is what marks the end here.
  EXPECT_EQ(events.back().dump(),
            Json({{"downloaded", 0}, {"total", 0}, {"percentage", 100.0}, {"speed", "0 MB/s"}}).dump());
}

struct RefusedAnswer {
  std::string name;
  ArtifactRoute route;
  std::string error;
};

TEST_F(Artifacts, AnswersThatAreNoArchiveAreRefusedBeforeAnyFileIsCreated) {
  // The page is as large as a real archive, so the size check can't be what refuses it.
  ArtifactRoute html = ArtifactRoute::page(std::string(kArchiveBytes, '<'), "text/html; charset=utf-8");
  // The message for this case counts in decimal megabytes: 5,200,000 bytes read as 5.2 MB. The
  // speed text uses units of 1024 * 1024 instead.
  ArtifactRoute tiny = ArtifactRoute::archive(FakeArtifactServer::archive_bytes(5'200'000));
  // A 302 without a target can't be followed and is reported like any other unsuccessful status.
  const std::vector<RefusedAnswer> cases = {
      {"not found", ArtifactRoute::status_only(404), "Download failed with HTTP status: 404 Not Found"},
      {"rate limited", ArtifactRoute::status_only(429), "Download failed with HTTP status: 429 Too Many Requests"},
      {"redirect without a location", ArtifactRoute::status_only(302), "Download failed with HTTP status: 302 Found"},
      {"html page", html,
       "Server returned HTML instead of artifact file. The download URL may be invalid or the server may be rate "
       "limiting requests."},
      {"declared too small", tiny,
       "Downloaded file is too small (5.2 MB). Expected at least 10 MB for FiveM artifact. Server may have returned an "
       "error page."},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    server.route(kArchivePath, test.route);
    // The same folder serves all cases because none of them may create it, and its absence shows
    // that the answer was judged before the disk was touched.
    const stdfs::path dest = dir / "not-yet" / "fx.tar.xz";
    const auto result = download(server.url(kArchivePath), dest);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), test.error);
    EXPECT_FALSE(stdfs::exists(dest.parent_path()));
  }
  // Checked once after the loop, so it covers every case: a refused answer sends no progress, not
  // even a closing report.
  EXPECT_TRUE(app.shell().events().empty());
}

// These bodies are large enough and have an accepted content type, so they get past the checks on
// the answer's head and are caught only once saved.
TEST_F(Artifacts, SavedFilesWithoutTheArchiveSignatureAreDeleted) {
  struct SignatureCase {
    std::string name;
    std::string body;
    std::string content_type;
    std::string error;
  };
  std::string zip(kArchiveBytes, 'z');
  // The explicit length of 6 is needed because the text ends in a NUL, which would otherwise be
  // lost. Six bytes replace six, so the size stays the same, and they reappear in the expected
  // message as 50 4B 03 04 14 00.
  zip.replace(0, 6, std::string("PK\x03\x04\x14\x00", 6));
  const std::vector<SignatureCase> cases = {
      // The head check looks for "text/html" as written; the saved page is still caught by its first byte.
      {"html under another content type", "<!DOCTYPE html><html>" + std::string(kArchiveBytes, ' '), "Text/HTML",
       "Downloaded file is HTML, not a tar.xz archive. The server may be blocking downloads or the URL is invalid."},
      {"zip archive", zip, "application/zip",
       "Downloaded file is not a valid tar.xz archive. Got signature: 50 4B 03 04 14 00"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ArtifactRoute route = ArtifactRoute::archive(test.body);
    route.content_type = test.content_type;
    server.route(kArchivePath, route);
    const stdfs::path dest = dir / "fx.tar.xz";
    const auto result = download(server.url(kArchivePath), dest);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), test.error);
    EXPECT_FALSE(stdfs::exists(dest));
    // Looking at the whole folder also finds leftovers under names the test doesn't know.
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{}) << "no temporary file is left";
  }
}

TEST_F(Artifacts, ShortBodiesWithoutLengthPassTheSignatureTestAndOldFilesAreReplaced) {
  // Three bytes are fewer than the six the signature message shows, and such a short file is
  // accepted as it is.
  ArtifactRoute route = ArtifactRoute::archive("abc");
  route.chunked = true;
  server.route(kArchivePath, route);
  const stdfs::path dest = dir / "fx.tar.xz";
  // The old content is longer than the new, so a write over it without truncation would leave a
  // visible tail behind "abc".
  testing::write_text(dest, "an older, longer download");
  const auto result = download(server.url(kArchivePath), dest);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(testing::read_text(dest), "abc");
}

TEST_F(Artifacts, TenRedirectsAreFollowedAndAnEleventhIsRefused) {
  server.route(kArchivePath, ArtifactRoute::archive(FakeArtifactServer::archive_bytes(kArchiveBytes)));
  // Returns the path where the chain starts; following all its steps ends at the archive.
  const std::string ten = server.redirect_chain("/ten", 10, kArchivePath);
  const stdfs::path dest = dir / "fx.tar.xz";
  auto result = download(server.url(ten), dest);
  ASSERT_TRUE(result.ok()) << result.error();
  // The archive was asked for once, at the end of the chain. The second half relies on this count
  // staying at 1.
  EXPECT_EQ(server.requests_to(kArchivePath).size(), 1U);

  const std::string eleven = server.redirect_chain("/eleven", 11, kArchivePath);
  const stdfs::path other = dir / "other.tar.xz";
  result = download(server.url(eleven), other);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to start download: Maximum (10) redirects followed");
  EXPECT_EQ(server.requests_to(kArchivePath).size(), 1U) << "the target of the eleventh redirect is not fetched";
  EXPECT_FALSE(stdfs::exists(other));
}

TEST_F(Artifacts, RelativeRedirectsResolveAgainstTheAnsweringAddress) {
  server.route(kArchivePath, ArtifactRoute::archive(FakeArtifactServer::archive_bytes(kArchiveBytes)));
  // "../b/next" seen from /mirror/a/start gives /mirror/b/next. Resolved against the server root
  // it would give /b/next, which has no route. The next hop then uses a path from the root.
  server.route("/mirror/a/start", ArtifactRoute::redirect("../b/next", 301));
  server.route("/mirror/b/next", ArtifactRoute::redirect(kArchivePath, 307));
  const auto result = download(server.url("/mirror/a/start"), dir / "fx.tar.xz");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(server.requests_to("/mirror/b/next").size(), 1U);
}

TEST_F(Artifacts, OnlyHttpsOrLoopbackHttpAddressesAreFetched) {
  // The archive is served and valid, so a loopback address with a forbidden scheme is refused for
  // its scheme and not for want of a file.
  server.route(kArchivePath, ArtifactRoute::archive(FakeArtifactServer::archive_bytes(kArchiveBytes)));
  const std::string port = std::to_string(server.port());
  const std::string refusal = " refused: only https addresses (or http on this computer) are allowed";
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"http://203.0.113.7/fx.tar.xz", "address http://203.0.113.7/fx.tar.xz" + refusal},
      {"http://example.com:" + port + kArchivePath, "address http://example.com:" + port + kArchivePath + refusal},
      {"ftp://127.0.0.1:" + port + kArchivePath, "address ftp://127.0.0.1:" + port + kArchivePath + refusal},
      {"file:///etc/passwd", "address file:///etc/passwd" + refusal},
      {"gopher://127.0.0.1/", "address gopher://127.0.0.1/" + refusal},
      {"not an address", "\"not an address\" is not a valid address"},
      {"", "\"\" is not a valid address"},
      {"https://127.0.0.1\0.evil"s, "\"https://127.0.0.1\\0.evil\" is not a valid address"},
  };
  for (const auto& test : refused) {
    SCOPED_TRACE(test.url);
    const auto result = download(test.url, dir / "fx.tar.xz");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to start download: " + test.error);
  }
  // Shows that the refusals happened before a request reached the server, so this has to run
  // before the redirects below.
  EXPECT_TRUE(server.requests().empty());

  // A redirect may not leave https for plain http elsewhere either, nor point nowhere.
  server.route("/downgrade", ArtifactRoute::redirect("http://203.0.113.7/fx.tar.xz"));
  // The starting address is allowed, so the refusal has to come from checking the redirect target
  // as well. The message says "redirect to" in place of "address".
  auto result = download(server.url("/downgrade"), dir / "fx.tar.xz");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to start download: redirect to http://203.0.113.7/fx.tar.xz" + refusal);
  server.route("/nowhere", ArtifactRoute::redirect("http://[::1"));
  result = download(server.url("/nowhere"), dir / "fx.tar.xz");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to start download: redirect to \"http://[::1\" is not a valid address");

  // The loopback exception also holds for the name localhost, not just for the numeric address.
  result = download("http://localhost:" + port + kArchivePath, dir / "fx.tar.xz");
  EXPECT_TRUE(result.ok()) << result.error();
}

// A stall, a transfer below the speed floor and a dropped connection all fail the same way: the
// partial download goes, and an older file at the destination stays as it was.
TEST_F(Artifacts, FailedTransfersLeaveNoPartialFileAndKeepAnOlderOne) {
  using download::TransferLimits;
  ArtifactRoute stalled = ArtifactRoute::archive(FakeArtifactServer::archive_bytes(kArchiveBytes));
  // The first million bytes arrive, so a partial file has been started by the time the silence
  // begins.
  stalled.stall_after = 1'000'000;
  ArtifactRoute crawling = ArtifactRoute::archive(FakeArtifactServer::archive_bytes(3'000'000));
  crawling.chunked = true;  // no declared length, so the size check lets it start
  crawling.block_bytes = 1'000;
  crawling.block_pause = 100ms;  // 10 kB/s, far below the floor set here
  // The connection closes after 2,000,000 of the 12,000,000 declared bytes, so the transfer ends
  // short.
  ArtifactRoute cut = ArtifactRoute::archive(FakeArtifactServer::archive_bytes(kArchiveBytes));
  cut.cut_after = 2'000'000;
  struct Case {
    std::string name;
    ArtifactRoute route;
    TransferLimits limits;
    std::string error;  // the start of it when `prefix_only`
    bool prefix_only = false;
  };
  // Each case must trip its own limit. The crawling body sends something every 100 ms and so never
  // reaches its 5 s stall timeout, leaving the speed floor to end it. The dropped connection runs
  // with default limits, because it fails without waiting for a timeout. Two messages end in text
  // from the transfer itself and are compared by prefix.
  const std::vector<Case> cases = {
      {"stalled", stalled, {.stall_timeout = 1s}, "Download error: the transfer stalled (no data for 1 s)"},
      {"below the speed floor", crawling,
       {.stall_timeout = 5s, .low_speed = {.bytes_per_second = 100'000, .window = 1s}},
       "Download error: Operation too slow", true},
      {"connection dropped", cut, {}, "Download error: ", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    server.route(kArchivePath, test.route);
    const stdfs::path dest = dir / "fx.tar.xz";
    // Written anew for each case, so damage done by one case can't hide in the next.
    testing::write_text(dest, "the build downloaded last week");
    const auto result = download(server.url(kArchivePath), dest, {.limits = test.limits});
    ASSERT_FALSE(result.ok());
    if (test.prefix_only) {
      EXPECT_THAT(result.error(), StartsWith(test.error));
    } else {
      EXPECT_EQ(result.error(), test.error);
    }
    EXPECT_EQ(testing::read_text(dest), "the build downloaded last week");
    // The older file must be the only entry, whatever name the partial download had.
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{"fx.tar.xz"}) << "no partial file beside it";
  }
}

TEST_F(Artifacts, ServerThatNeverAnswersIsGivenUp) {
  ArtifactRoute route = ArtifactRoute::archive(FakeArtifactServer::archive_bytes(kArchiveBytes));
  route.delay = 60s;  // cut short when the server goes
  server.route(kArchivePath, route);
  const stdfs::path dest = dir / "fx.tar.xz";
  // The delay is far longer than the 1 s limit. As no answer has begun, the error says the
  // download failed to start, unlike a stall in mid-body, which is a download error.
  const auto result = download(server.url(kArchivePath), dest, {.limits = {.stall_timeout = 1s}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to start download: the server sent nothing for 1 s");
  EXPECT_FALSE(stdfs::exists(dest));
}

TEST_F(Artifacts, FilesThatCannotBeWrittenNameTheirCause) {
  server.route(kArchivePath, ArtifactRoute::archive(FakeArtifactServer::archive_bytes(kArchiveBytes)));
  // The destination itself is a folder, so creating the file fails while its parent is fine.
  stdfs::create_directories(dir / "taken");
  auto result = download(server.url(kArchivePath), dir / "taken");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to create file: Is a directory (os error 21)");

  // Here a parent of the destination is a regular file, so the step that creates folders is the
  // one to fail.
  testing::write_text(dir / "plain-file", "x");
  result = download(server.url(kArchivePath), dir / "plain-file" / "fx.tar.xz");
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), StartsWith("Failed to create directory: "));

  // A device is not a file to download into: the rename would replace it.
  result = download(server.url(kArchivePath), "/dev/full");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to create file: /dev/full is not a regular file");

  {
    // One million bytes is well below the 12,000,000 of the archive, so the write fails partway.
    // The scope closes before the assertions, keeping the limit away from anything the test run
    // itself writes.
    const ScopedFileSizeLimit full_disk(1'000'000);
    result = download(server.url(kArchivePath), dir / "fx.tar.xz");
  }
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to write: File too large (os error 27)");
  // Only the two entries made by this test remain, so the interrupted write left neither a partial
  // file nor a finished one.
  EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"plain-file", "taken"}));
}

TEST_F(Artifacts, FindDownloadAndExtractGiveARunnableServerFolder) {
  // A real build archive in the platform's format, large enough to pass the length check.
  const stdfs::path tree = dir / "build";
  stdfs::create_directories(tree / "alpine" / "opt" / "cfx-server");
  testing::write_text(tree / platform::profile::kFxServerProgram, "#!/bin/sh\nexit 0\n");
  // 11,000,000 bytes that barely compress keep the packed archive above the 10 MB minimum; zeros
  // alone would shrink to almost nothing.
  std::string filler(11'000'000, '\0');
  // A fixed start value gives the same filler on every run, so a failure can be repeated.
  std::uint64_t state = 0x243F6A8885A308D3ULL;
  for (char& byte : filler) {
    // The product is meant to overflow: unsigned arithmetic wraps modulo 2 to the power of 64,
    // which is well defined.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Takes the top eight bits, since the low bits of such a generator repeat after short cycles
    // and would compress.
    byte = static_cast<char>(state >> 56);
  }
  testing::write_text(tree / "alpine" / "opt" / "cfx-server" / "FXServer", filler);
  const stdfs::path made = dir / "made.tar.xz";
  platform::SpawnOptions tar;
  // Packs the content of the tree with paths relative to it. The archive is written beside the
  // tree and not inside, so tar doesn't try to pack its own output.
  tar.argv = {"tar", "-cJf", made.string(), "-C", tree.string(), "."};
  tar.env_overrides = {{"XZ_OPT", "-0"}};  // random filler does not compress; the fastest level will do
  const auto packed = platform::run_captured(tar, "", std::chrono::minutes(2));
  // The order of the conditions matters: the status and the error output may be read only when the
  // process could be run at all.
  ASSERT_TRUE(packed.ok() && packed->status.success()) << (packed.ok() ? packed->stderr_text : packed.error());

  const std::string hash = FakeArtifactServer::commit_hash('d');
  const std::string link_path = "8100-" + hash + platform::profile::kArtifactArchiveSuffix;
  server.set_listing(FakeArtifactServer::listing_page({link("8000", hash), "./" + link_path}));
  // The archive is served exactly where the listing's relative link leads, so the address found by
  // the first command works in the second without changes.
  server.route(server.listing_path() + link_path, ArtifactRoute::archive(testing::read_text(made)));

  const auto found = call("fetch_latest_artifact");
  ASSERT_TRUE(found.ok()) << found.error();
  const stdfs::path archive = dir / "downloads" / platform::profile::kArtifactArchiveName;
  // Address, archive path and version are passed on from one command's result to the next, which
  // checks that their outputs and inputs fit together.
  const auto saved = call("download_artifact", {{"url", (*found)["download_url"]}, {"destPath", archive.string()}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  const stdfs::path server_dir = dir / "servers" / (*found)["version"].get<std::string>();
  ::testing::internal::CaptureStdout();
  // Standard output is captured around this call and thrown away, so whatever extraction prints
  // stays out of the test log.
  const auto extracted = call("extract_7z", {{"archivePath", *saved}, {"destDir", server_dir.string()}});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(extracted.ok()) << extracted.error();
  EXPECT_TRUE(extracted->is_null());
  // The filler holds arbitrary bytes, zeros included, so equality shows that packing, download and
  // extraction kept the content exact.
  EXPECT_EQ(testing::read_text(server_dir / "alpine" / "opt" / "cfx-server" / "FXServer"), filler);
  EXPECT_TRUE(stdfs::exists(server_dir / platform::profile::kFxServerProgram));
  // A successful extraction removes the archive, so a caller can't extract the same download
  // twice.
  EXPECT_FALSE(stdfs::exists(archive));
}

TEST(ArtifactProgress, SpeedTextHasOneDecimalInMebibytes) {
  // With no elapsed time the speed is given as 0.0, whether or not bytes arrived, so no division
  // by zero reaches the text.
  EXPECT_EQ(fxserver::speed_text(0, std::chrono::duration<double>(0)), "0.0 MB/s");
  EXPECT_EQ(fxserver::speed_text(5'000'000, std::chrono::duration<double>(0)), "0.0 MB/s");
  // 3 MiB and 700 KiB in one second is 3 + 700 / 1024 = 3.68, rounded to 3.7. Cutting off the
  // digits would give 3.6, and decimal megabytes would give 3.9.
  EXPECT_EQ(fxserver::speed_text(3 * 1024 * 1024 + 700 * 1024, std::chrono::duration<double>(1.0)), "3.7 MB/s");
  // The amount is divided by the elapsed time: 10 MiB over 4 seconds is 2.5 per second.
  EXPECT_EQ(fxserver::speed_text(10 * 1024 * 1024, std::chrono::duration<double>(4.0)), "2.5 MB/s");
}

}  // namespace
}  // namespace qbh
