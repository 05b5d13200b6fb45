/*
 * Exercises the private MariaDB server's installation, first whole and then stage by stage:
 * download, checksum, extraction and initialisation. The release comes from a loopback host whose
 * answers each test chooses. Results are judged by the returned error, the progress events the
 * test shell records, the printed lines and the files left on disk. Those files also steer the
 * next run: a kept archive, the extraction marker, the initialisation marker and the config file
 * each decide which stages it may leave out. The texts of errors, events and messages are compared
 * as written, so changing one in the program means changing it here.
 */
#include "core/download_guard.hpp"
#include "core/safe_extract.hpp"
#include "database/client_runner.hpp"
#include "fakes/fake_mariadb_archive.hpp"
#include "mariadb/install/archive_checksum.hpp"
#include "mariadb/install/archive_download.hpp"
#include "mariadb/install/archive_extract.hpp"
#include "mariadb/install/data_init.hpp"
#include "mariadb/install/install_progress.hpp"
#include "mariadb/install/installer.hpp"
#include "mariadb/mariadb_config.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/root_password.hpp"
#include "mariadb/server_programs.hpp"
#include "platform/peers.hpp"
#include "platform/process.hpp"
#include "platform/profile.hpp"
#include "support/file_size_limit.hpp"
#include "support/free_port.hpp"
#include "support/mariadb_archive.hpp"
#include "support/mariadb_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;
using testing::ArchiveAnswer;
using testing::ChecksumAnswer;
using ::testing::ElementsAre;
using testing::FakeMariaDbArchive;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::read_text;
using ::testing::StartsWith;
using testing::TarEntry;
using testing::TarKind;
using testing::write_text;

// Both the archive's top folder and the installation's folder name. As a std::string it can be
// joined with + when entry names are built.
const std::string kTop = platform::profile::kMariaDbInstallFolder;
// Each of these two opens its stage as it stands; later events of the stage add the percentage, as
// in " (42%)".
const std::string kDownloading = "جاري تحميل MariaDB...";
const std::string kExtracting = "جاري فك الضغط...";

// One progress event taken out of its JSON payload, so that tests can compare plain values.
struct Progress {
  std::string step;
  std::string message;
  double percentage = 0.0;
};

bool all_in_alphabet(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return mariadb::kRootPasswordAlphabet.find(c) != std::string_view::npos; });
}

// Relative path -> "file", "dir" or "link" for everything below `root`.
std::map<std::string, std::string> tree(const stdfs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    // The link test comes first because is_directory() follows links and would call a link to a
    // folder "dir". The iterator does not go into linked folders either, so what lies behind a
    // link is not listed.
    const std::string kind = it->is_symlink() ? "link" : it->is_directory() ? "dir" : "file";
    entries[it->path().lexically_relative(root).string()] = kind;
  }
  return entries;
}

// The installation as its command runs it: over the application's own folders, state and shell.
Result<mariadb::MariaDBConfig> install_into(testing::TestApp& app) {
  return mariadb::install_mariadb(mariadb::paths_under(app.xdg().app_data_dir()),
                                  app.handle().get<mariadb::MariaDBProcessState>(), app.handle().events());
}

// The application over a sandbox, with the release host pointed at a loopback fake.
class MariaDbInstall : public ::testing::Test {
 protected:
  // The environment variable is set for the whole life of the fixture, so any install() in a test
  // talks to the loopback host.
  MariaDbInstall()
      : host(testing::mariadb_release_archive()),
        host_url(platform::peers::kMariaDbArchiveUrlVariable, host.base_url()),
        paths(mariadb::paths_under(app.xdg().app_data_dir())) {}

  // Runs the whole installation with standard output captured. The capture is closed before the
  // result is returned, so a failed run does not leave it open for the next one.
  Result<mariadb::MariaDBConfig> install(std::string* output = nullptr) {
    ::testing::internal::CaptureStdout();
    auto result = install_into(app);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (output != nullptr) *output = printed;
    return result;
  }

  // Picks the installation's events out of all that the shell recorded and checks the payload's
  // shape on the way. The list covers the whole test, so a test with two runs has to tell them
  // apart itself.
  std::vector<Progress> progress() {
    std::vector<Progress> found;
    for (const auto& event : app.shell().events()) {
      if (event.event != mariadb::kInstallProgressEvent) continue;
      EXPECT_EQ(event.payload.size(), 3U);
      // This holds only while the JSON object keeps insertion order; sorted keys would begin with
      // "message".
      EXPECT_EQ(event.payload.begin().key(), "step") << "keys in the order step, message, percentage";
      found.push_back({event.payload["step"], event.payload["message"], event.payload["percentage"]});
    }
    return found;
  }

  std::vector<std::string> steps() {
    std::vector<std::string> found;
    for (const auto& event : progress()) {
      // Repeats in a row are folded into one. A step that came back after another would show
      // twice, so comparing the list checks the order as well.
      if (found.empty() || found.back() != event.step) found.push_back(event.step);
    }
    return found;
  }

  stdfs::path archive() const { return mariadb::archive_file(paths); }

  // Names in the MariaDB folder that a download in progress would leave ("<archive>.part-...").
  std::vector<std::string> partial_downloads() const {
    std::vector<std::string> found;
    std::error_code error;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception.
    for (const auto& entry : stdfs::directory_iterator(paths.base_dir, error)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".part") != std::string::npos) found.push_back(name);
    }
    return found;
  }

  // Everything but the archive, as an interrupted run leaves it before its download.
  void expect_nothing_installed() {
    EXPECT_FALSE(stdfs::exists(paths.config_file()));
    EXPECT_FALSE(stdfs::exists(paths.install_dir()));
    EXPECT_FALSE(stdfs::exists(mariadb::extraction_marker(paths)));
    EXPECT_EQ(partial_downloads(), std::vector<std::string>{});
    // The process state must stay empty too, or later calls would be given a configuration for a
    // server that is not there.
    EXPECT_FALSE(app.handle().get<mariadb::MariaDBProcessState>().config.has_value());
  }

  // The order of these members matters: the variable needs the host's address and the paths need
  // the application's folders. They go in reverse, so the variable is dropped before the host
  // stops.
  testing::TestApp app;
  FakeMariaDbArchive host;
  testing::ScopedEnv host_url;
  mariadb::MariaDBPaths paths;
};

// Starts the installed server and answers whether root logs in with `password`; the recorded
// password must let the server be reached at all.
bool root_logs_in(const mariadb::MariaDBPaths& paths, const mariadb::MariaDBConfig& recorded,
                  const std::string& password) {
  // A port free right now is used instead of the recorded one, which another program may have
  // taken since.
  const mariadb::MariaDBConfig config{.port = testing::kernel_chosen_port(), .root_password = recorded.root_password};
  auto started = platform::Child::spawn({.argv = mariadb::server_command(paths, config.port)});
  if (!started) {
    ADD_FAILURE() << started.error();
    return false;
  }
  // Readiness is tested with the recorded password, and only then is the other one tried. A
  // refused login then means a wrong password and not a server that was still starting.
  const auto root = testing::tcp_login(paths, "root", config.root_password, config.port);
  auto ready = mariadb::wait_for_server(*started, paths.client_program(), root, mariadb::kServerReadyLimit);
  bool logged_in = false;
  if (ready) {
    const auto tried = testing::tcp_login(paths, "root", password, config.port);
    auto run = database::run_client_program(paths.client_program(), tried, {.statements = "SELECT 1;"});
    logged_in = run && run->status.success();
  } else {
    // Recorded as a failure, because a plain false would satisfy the callers that expect the login
    // to be refused.
    ADD_FAILURE() << "the installed server did not take the recorded password: " << ready.error();
  }
  // Reached whether or not the server became ready, so that a later call can start one on the same
  // data folder.
  mariadb::shut_down_server(*started, paths, root);
  return logged_in;
}

// ---- the whole installation ------------------------------------------------------------------------

TEST_F(MariaDbInstall, FreshInstallFromTheReleaseArchive) {
  // The mode checks below expect 0755 and 0644; a stricter mask in the caller's shell could take
  // bits away.
  testing::ScopedUmask umask(022);
  // Paced so that the download lasts long enough for progress events between its start and end.
  host.pace_archive(std::chrono::milliseconds(60));
  std::string output;
  auto installed = install(&output);
  ASSERT_TRUE(installed.ok()) << installed.error() << "\n" << output;
  const mariadb::MariaDBConfig config = *installed;

  EXPECT_EQ(config.root_password.size(), mariadb::kRootPasswordLength);
  EXPECT_TRUE(all_in_alphabet(config.root_password)) << config.root_password;
  // The returned, recorded and cached configurations must agree. If they differed, the application
  // would know a password the server does not take.
  const auto recorded = mariadb::load_config_file(paths.config_file());
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->port, config.port);
  EXPECT_EQ(recorded->root_password, config.root_password);
  const auto cached = app.handle().get<mariadb::MariaDBProcessState>().config.copy();
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->port, config.port);

  // Events: each step in order, its own percentages, the whole-number text inside the messages.
  const auto events = progress();
  EXPECT_THAT(steps(), ElementsAre("downloading", "extracting", "initializing", "complete"));
  // Four steps mean at least four events; front(), back() and the loop below rely on there being
  // some.
  ASSERT_GE(events.size(), 4U);
  EXPECT_EQ(events.front().message, kDownloading);
  EXPECT_EQ(events.front().percentage, 0.0);
  std::vector<double> downloading;
  std::vector<double> extracting;
  // Starts at 1 because the first event is the bare download message at 0 percent, checked above.
  for (std::size_t index = 1; index < events.size(); ++index) {
    const auto& event = events[index];
    if (event.step == "downloading") downloading.push_back(event.percentage);
    // The bare message that opens the extraction is left out, so that this list holds just the
    // counted events.
    if (event.step == "extracting" && event.message != kExtracting) extracting.push_back(event.percentage);
    if (event.step == "downloading" || (event.step == "extracting" && event.message != kExtracting)) {
      const std::string base = event.step == "downloading" ? kDownloading : kExtracting;
      // The text shows the rounded percentage while the field keeps the exact one: 41.67 in the
      // field reads 42 in the text.
      EXPECT_EQ(event.message, base + " (" + mariadb::whole_percent(event.percentage) + "%)");
    }
  }
  EXPECT_FALSE(downloading.empty()) << "a paced download reports its progress";
  EXPECT_TRUE(std::is_sorted(downloading.begin(), downloading.end()));
  for (const double percentage : downloading) {
    EXPECT_GT(percentage, 0.0);
    EXPECT_LE(percentage, 100.0);
  }
  // One event after each fiftieth entry: 0, 50, 100, ...
  testing::TempDir copy;
  write_text(copy / "release.tar.gz", testing::mariadb_release_archive());
  // The number of entries is counted from the archive itself, so the checks below hold for any
  // release archive with more than 100 of them.
  const auto counted = safe_extract::count_entries(copy / "release.tar.gz");
  ASSERT_FALSE(counted.failure.has_value());
  ASSERT_GT(counted.entries, 100U);
  // Rounds up: 120 entries give (120 + 49) / 50 = 3 events, after the entries 0, 50 and 100.
  ASSERT_EQ(extracting.size(), (counted.entries + 49) / 50);
  for (std::size_t index = 0; index < extracting.size(); ++index) {
    // The event at position 2 follows entry 100, so with 120 entries it must say 100 / 120 * 100 =
    // 83.33.
    EXPECT_DOUBLE_EQ(extracting[index], static_cast<double>(index * 50) / static_cast<double>(counted.entries) * 100.0);
  }
  const auto initializing = std::count_if(events.begin(), events.end(), [](const Progress& event) {
    // This step has no measure of its own, so it is reported once with a fixed 50.
    return event.step == "initializing" && event.message == "جاري تهيئة قاعدة البيانات..." && event.percentage == 50.0;
  });
  EXPECT_EQ(initializing, 1);
  EXPECT_EQ(events.back().message, "تم تثبيت MariaDB بنجاح (المنفذ: " + std::to_string(config.port) + ")");
  EXPECT_EQ(events.back().percentage, 100.0);

  // What the run leaves on disk.
  EXPECT_FALSE(stdfs::exists(archive())) << "the archive goes once it is unpacked";
  EXPECT_EQ(read_text(mariadb::extraction_marker(paths)), "ok");
  EXPECT_THAT(read_text(mariadb::init_marker(paths)), MatchesRegex("Initialized at: [0-9]+"));
  EXPECT_EQ(testing::mode_of(paths.server_program()), 0755U) << "executable bits come from the archive";
  EXPECT_EQ(testing::mode_of(paths.install_dir() / "share" / "mysql" / "charsets" / "Index.xml"), 0644U);
  EXPECT_TRUE(mariadb::system_database_present(paths));

  EXPECT_THAT(output, HasSubstr("[MariaDB] Running mariadb-install-db...\n"));
  EXPECT_THAT(output,
              HasSubstr("[MariaDB] MySQL system database verified at: \"" + paths.system_db_dir().string() + "\"\n"));
  EXPECT_THAT(output, HasSubstr("[MariaDB] Root password set successfully\n"));
  EXPECT_THAT(output, HasSubstr("[MariaDB] Initialization complete, marker written\n"));
  // The new password belongs in the returned configuration and, protected, in the config file.
  // Neither the printed lines nor any event, looked at below as whole JSON text, may show it.
  EXPECT_THAT(output, Not(HasSubstr(config.root_password)));
  for (const auto& event : app.shell().events())
    EXPECT_THAT(event.payload.dump(), Not(HasSubstr(config.root_password)));

  const auto headers = host.last_archive_headers();
  EXPECT_EQ(headers.at("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");
  EXPECT_EQ(headers.at("Accept"), "application/octet-stream,application/gzip,*/*");
  // One request each: the archive is not fetched twice, and its checksum is asked for once.
  EXPECT_EQ(host.archive_requests(), 1U);
  EXPECT_EQ(host.checksum_requests(), 1U);

  // A second call answers the same configuration at once: no event, nothing fetched.
  const std::size_t events_before = app.shell().events().size();
  // The host would still answer, so the unchanged counters show that the recorded installation was
  // used and not a repeated download.
  auto again = install();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->port, config.port);
  EXPECT_EQ(again->root_password, config.root_password);
  EXPECT_EQ(app.shell().events().size(), events_before);
  EXPECT_EQ(host.archive_requests(), 1U);
  EXPECT_EQ(host.checksum_requests(), 1U);

  // The pair belongs together: the first login shows that the password was set, the second that
  // the server does not let root in with just any password.
  EXPECT_TRUE(root_logs_in(paths, config, config.root_password));
  EXPECT_FALSE(root_logs_in(paths, config, "not-the-password"));
}

// What an interrupted run left is reused: a kept archive is verified and unpacked without a download;
// a completed extraction is initialised without unpacking again, with a new port and password.
TEST_F(MariaDbInstall, ContinuesFromWhatAnEarlierRunLeft) {
  stdfs::create_directories(paths.base_dir);
  // The archive is put where an interrupted run would have left it, before the first call.
  write_text(archive(), testing::mariadb_release_archive());
  auto first = install();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(host.archive_requests(), 0U);
  EXPECT_EQ(host.checksum_requests(), 1U) << "a kept archive is checked like a downloaded one";
  EXPECT_THAT(steps(), ElementsAre("extracting", "initializing", "complete"));

  // Without its configuration the installation counts as unfinished; the unpacked programs stay.
  stdfs::remove(paths.config_file());
  const auto events_before = app.shell().events().size();
  std::string output;
  auto second = install(&output);
  ASSERT_TRUE(second.ok()) << second.error() << "\n" << output;
  EXPECT_EQ(host.archive_requests(), 0U);
  // Still one from the first run: with the programs already unpacked there is no archive left to
  // check.
  EXPECT_EQ(host.checksum_requests(), 1U);
  const auto all_events = app.shell().events();
  // Only events recorded after the first run are looked at, since the shell keeps those of both.
  std::vector<std::string> later;
  for (std::size_t index = events_before; index < all_events.size(); ++index) {
    later.push_back(all_events[index].payload["step"]);
  }
  EXPECT_THAT(later, ElementsAre("initializing", "complete"));
  EXPECT_NE(second->root_password, first->root_password);
  // The data folder was made by the first run with another password. Both logins are tried,
  // because recording a new password without setting it would pass the checks above.
  EXPECT_TRUE(root_logs_in(paths, *second, second->root_password));
  EXPECT_FALSE(root_logs_in(paths, *second, first->root_password)) << "the earlier password was replaced";
}

// ---- the early answers and the broken states ---------------------------------------------------------

TEST_F(MariaDbInstall, RecordedInstallationIsAnsweredWithoutEventsOrDownload) {
  struct Case {
    std::string name;
    bool marker;
  };
  for (const auto& test : std::vector<Case>{{"with the marker", true}, {"marker missing", false}}) {
    SCOPED_TRACE(test.name);
    // A new application for each round, since the first answer is cached in the process state and
    // would be given again without looking at the files.
    testing::TestApp fresh;
    const auto layout = mariadb::paths_under(fresh.xdg().app_data_dir());
    const mariadb::MariaDBConfig config{.port = 3399, .root_password = "Recorded!Pass123"};
    ASSERT_TRUE(mariadb::save_config_file(layout.config_file(), config).ok());
    // A one-line script and an empty system database folder are enough here: the early answer goes
    // by what exists and does not start the server.
    write_text(layout.server_program(), "#!/bin/sh\n");
    stdfs::create_directories(layout.system_db_dir());
    if (test.marker) write_text(mariadb::init_marker(layout), "Initialized at: 1");

    ::testing::internal::CaptureStdout();
    auto answered = install_into(fresh);
    const std::string output = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answered.ok()) << answered.error();
    EXPECT_EQ(answered->port, 3399);
    EXPECT_EQ(answered->root_password, "Recorded!Pass123");
    EXPECT_EQ(fresh.handle().get<mariadb::MariaDBProcessState>().config.copy()->port, 3399);
    EXPECT_TRUE(fresh.shell().events().empty());
    if (test.marker) {
      EXPECT_EQ(read_text(mariadb::init_marker(layout)), "Initialized at: 1");
      EXPECT_EQ(output, "");
    } else {
      // The wording tells a marker put back later from one written by an initialisation, which
      // begins with "Initialized at".
      EXPECT_THAT(read_text(mariadb::init_marker(layout)), MatchesRegex("Recovered at: [0-9]+"));
      EXPECT_EQ(output, "[MariaDB] MySQL system database exists, recreating initialization marker...\n");
    }
  }
  // The release host was not asked at all in either round.
  EXPECT_EQ(host.archive_requests() + host.checksum_requests(), 0U);
}

TEST_F(MariaDbInstall, DataFolderWithoutSystemDatabaseIsKeptAsideNotEmptied) {
  // A database of the user's without the server's own beside it. It looks like a broken
  // installation, but the rows may be the only copy.
  write_text(paths.data_dir / "game_server" / "players.ibd", "rows");
  host.answer_archive(ArchiveAnswer::not_found);  // the run stops right after the clean-up
  std::string output;
  auto result = install(&output);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Download failed with status: 404 Not Found");
  EXPECT_THAT(output, HasSubstr("[MariaDB] Data directory exists but mysql system database missing, cleaning up "
                                "corrupted state...\n"));
  EXPECT_FALSE(stdfs::exists(paths.data_dir));
  std::vector<stdfs::path> kept;
  for (const auto& entry : stdfs::directory_iterator(paths.base_dir)) {
    // The folder's name ends in something that differs from run to run, so it is found by its
    // start.
    if (entry.path().filename().string().starts_with("data.broken-")) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(read_text(kept[0] / "game_server" / "players.ibd"), "rows");
  EXPECT_THAT(output, HasSubstr("[MariaDB] Previous data directory kept as " + kept[0].string() + "\n"));
}

// The marker says that the unpacking is done, so nothing is downloaded; but the server program is
// missing, so the run turns to the archive and fails on opening it.
TEST_F(MariaDbInstall, LeftoverExtractionMarkerWithoutProgramsOrArchiveFails) {
  write_text(mariadb::extraction_marker(paths), "ok");
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to open archive: No such file or directory (os error 2)");
  EXPECT_EQ(host.archive_requests(), 0U);
  EXPECT_FALSE(stdfs::exists(paths.config_file()));
}

// A kept archive is not trusted for having been there: one that does not match the release's checksum
// is deleted before anything of it is unpacked.
TEST_F(MariaDbInstall, KeptArchiveFailingItsChecksumIsDeletedBeforeUnpacking) {
  // A well-formed archive with a server program in the right place. It would unpack without
  // complaint, so the checksum is the one thing that can turn it down.
  const std::string tampered =
      testing::craft_tar_gz({{kTop + "/bin/mariadbd", TarKind::file, "#!/bin/sh\necho swapped\n", 0755}});
  write_text(archive(), tampered);
  auto result = install();
  ASSERT_FALSE(result.ok());
  // The expected digest is the one the host lists for its release; the other is that of the file
  // on disk.
  EXPECT_EQ(result.error(), "Downloaded file failed its checksum check (expected " +
                                testing::sha256_hex(testing::mariadb_release_archive()) + ", got " +
                                testing::sha256_hex(tampered) + "). The archive was deleted.");
  EXPECT_EQ(host.archive_requests(), 0U);
  EXPECT_FALSE(stdfs::exists(archive()));
  expect_nothing_installed();
  // No event comes before the checksum is settled, so a refused archive shows the user no
  // progress.
  EXPECT_TRUE(steps().empty()) << "nothing was downloaded or unpacked";
}

// Two calls at once share one download and one data folder: the second waits for the first and then
// answers its configuration.
TEST_F(MariaDbInstall, ConcurrentCallsInstallOnce) {
  // Each thread builds its result inside its own optional, so the two share no result object and
  // need no lock here.
  std::optional<Result<mariadb::MariaDBConfig>> first;
  std::optional<Result<mariadb::MariaDBConfig>> second;
  ::testing::internal::CaptureStdout();
  {
    std::thread one([&] { first.emplace(install_into(app)); });
    std::thread two([&] { second.emplace(install_into(app)); });
    // Both threads are joined before the capture ends, so all they print is in the output.
    one.join();
    two.join();
  }
  const std::string output = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first->ok()) << first->error() << "\n" << output;
  ASSERT_TRUE(second->ok()) << second->error() << "\n" << output;
  // Equal ports and passwords show that the second call did not initialise again: a new run would
  // have made another password.
  EXPECT_EQ((*first)->port, (*second)->port);
  EXPECT_EQ((*first)->root_password, (*second)->root_password);
  EXPECT_EQ(host.archive_requests(), 1U);
  const auto events = progress();
  // The call that waited answers from the configuration and does not report a completed
  // installation of its own.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Progress& event) { return event.step == "complete"; }),
            1);
}

// ---- refused downloads and archives ----------------------------------------------------------------

TEST_F(MariaDbInstall, RefusedAnswersLeaveNothingInstalled) {
  // The checksum rows name the digest of what was really sent, so it is computed from the archive
  // and not written out.
  const std::string actual = testing::sha256_hex(testing::mariadb_release_archive());
  struct Case {
    std::string name;
    ArchiveAnswer archive;
    ChecksumAnswer checksum;
    std::string error;  // exact, or the start when `prefix_only`
    bool prefix_only = false;
    bool archive_kept = false;
  };
  // The rows follow the order of the checks: status and content type, declared length, saved size,
  // signature, checksum. The archive stays in the last row alone: without the checksum file it is
  // not shown to be wrong, and a later run can check it without another download. Where the
  // checksum differs or the archive is not listed, it is deleted.
  const std::vector<Case> cases = {
      {"404", ArchiveAnswer::not_found, ChecksumAnswer::matching, "Download failed with status: 404 Not Found"},
      {"HTML page", ArchiveAnswer::html_page, ChecksumAnswer::matching,
       "Server returned HTML instead of the archive. The download URL may be invalid."},
      {"declared length below the floor", ArchiveAnswer::small_declared_length, ChecksumAnswer::matching,
       "Download size too small (5000000 bytes). Expected ~87MB for MariaDB."},
      {"short body without a length", ArchiveAnswer::short_body, ChecksumAnswer::matching,
       "Downloaded file is too small (9999999 bytes). Download may have failed."},
      {"connection dropped mid-body", ArchiveAnswer::cut_body, ChecksumAnswer::matching, "Download error: ", true},
      {"HTML saved as the archive", ArchiveAnswer::bad_signature, ChecksumAnswer::matching,
       "Downloaded file is not a valid gzip archive. Got signature: [60, 33, 68, 79]. Server may have returned an "
       "error page."},
      {"checksum mismatch", ArchiveAnswer::archive, ChecksumAnswer::mismatching,
       "Downloaded file failed its checksum check (expected " + std::string(64, 'c') + ", got " + actual +
           "). The archive was deleted."},
      {"archive missing from the checksum file", ArchiveAnswer::archive, ChecksumAnswer::missing_line,
       std::string("The checksum file does not list ") + platform::profile::kMariaDbArchiveName +
           ". The archive was deleted."},
      {"checksum file unavailable", ArchiveAnswer::archive, ChecksumAnswer::unavailable,
       "Failed to fetch the checksum file " + host.base_url() + FakeMariaDbArchive::checksum_path() +
           ": HTTP 404 Not Found",
       false, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::error_code ignored;
    // An archive kept from an earlier round would be used instead of a download, so each round
    // starts with an empty folder.
    stdfs::remove_all(paths.base_dir, ignored);
    host.answer_archive(test.archive);
    host.answer_checksum(test.checksum);
    auto result = install();
    ASSERT_FALSE(result.ok());
    if (test.prefix_only) {
      // After this start comes the transfer library's own wording, which can differ between its
      // versions.
      EXPECT_THAT(result.error(), StartsWith(test.error));
    } else {
      EXPECT_EQ(result.error(), test.error);
    }
    // Checked apart from the rest, because the archive is the one thing a refused run may leave
    // behind.
    EXPECT_EQ(stdfs::exists(archive()), test.archive_kept);
    expect_nothing_installed();
  }
}

TEST_F(MariaDbInstall, RedirectedArchiveIsFollowedButOnlyToAllowedAddresses) {
  host.answer_archive(ArchiveAnswer::redirect_to_mirror);
  stdfs::create_directories(paths.base_dir);
  ASSERT_TRUE(mariadb::download_mariadb_archive(app.handle().events(), archive()).ok());
  // Two requests make one download: the first is answered with the redirect, the second with the
  // bytes.
  EXPECT_EQ(host.archive_requests(), 2U);
  EXPECT_EQ(read_text(archive()), testing::mariadb_release_archive());

  // The release host itself must be https unless it is this computer.
  testing::ScopedEnv elsewhere(platform::peers::kMariaDbArchiveUrlVariable, "http://203.0.113.7");
  // Removed so that the last check speaks of the refused download and not of the file from the
  // first.
  stdfs::remove(archive());
  auto refused = mariadb::download_mariadb_archive(app.handle().events(), archive());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), std::string("Failed to download: address http://203.0.113.7") +
                                 platform::profile::kMariaDbArchivePath +
                                 " refused: only https addresses (or http on this computer) are allowed");
  EXPECT_FALSE(stdfs::exists(archive()));
}

// The size floor and the gzip signature on the saved bytes, served without a declared length.
TEST_F(MariaDbInstall, SavedSizeAndSignatureDecide) {
  struct Case {
    std::string name;
    std::size_t size;
    std::string prefix;
    std::string error;  // empty: accepted
  };
  // The floor itself is accepted: 10,000,000 bytes pass and 9,999,999 do not. Of the signature
  // only the first two bytes count, 31 and 139, while the error lists the first four. The accepted
  // rows are filler, which shows that a download checks size and signature and leaves the checksum
  // to a later stage.
  const std::vector<Case> cases = {
      {"exactly the floor", 10'000'000, "\x1f\x8b\x08\x01", ""},
      {"gzip magic, any next bytes", 10'000'000, "\x1f\x8b\xff\xfe", ""},
      {"one byte below the floor", 9'999'999, "\x1f\x8b\x08\x01",
       "Downloaded file is too small (9999999 bytes). Download may have failed."},
      {"ZIP archive", 10'000'000, "PK\x03\x04",
       "Downloaded file is not a valid gzip archive. Got signature: [80, 75, 3, 4]. Server may have returned an "
       "error page."},
      {"first byte right, second wrong", 10'000'000, "\x1f\x8c\x08\x01",
       "Downloaded file is not a valid gzip archive. Got signature: [31, 140, 8, 1]. Server may have returned an "
       "error page."},
  };
  stdfs::create_directories(paths.base_dir);
  // A declared length below the floor would be refused before any byte is saved, so none is sent
  // and the size on disk has to decide.
  host.answer_archive(ArchiveAnswer::archive_without_length);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    host.set_archive(FakeMariaDbArchive::filler(test.size, test.prefix));
    auto result = mariadb::download_mariadb_archive(app.handle().events(), archive());
    if (test.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(stdfs::file_size(archive()), test.size);
      // Taken away so that the next round's check for a missing file is not answered by this one.
      stdfs::remove(archive());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), test.error);
      EXPECT_FALSE(stdfs::exists(archive()));
    }
    EXPECT_EQ(partial_downloads(), std::vector<std::string>{});
  }
}

// Without a total there is nothing to divide by, so the percentage stays at 0 while the events
// still show that the download is alive.
TEST_F(MariaDbInstall, DownloadWithoutDeclaredLengthReportsZeroPercent) {
  host.answer_archive(ArchiveAnswer::archive_without_length);
  host.pace_archive(std::chrono::milliseconds(60));
  stdfs::create_directories(paths.base_dir);
  ASSERT_TRUE(mariadb::download_mariadb_archive(app.handle().events(), archive()).ok());
  EXPECT_EQ(read_text(archive()), testing::mariadb_release_archive());
  const auto events = progress();
  ASSERT_GE(events.size(), 2U) << "the paced download reports while it runs";
  EXPECT_EQ(events.front().message, kDownloading);
  for (std::size_t index = 1; index < events.size(); ++index) {
    EXPECT_EQ(events[index].percentage, 0.0);
    EXPECT_EQ(events[index].message, kDownloading + " (0%)");
  }
}

// This download once had a fixed limit of 600 s for the whole transfer, which a home line below
// about half a megabyte a second can never meet with the Linux tarball. Now only a stall, a crawl
// below the speed floor or a silent host fails it. Times here are shortened 300-fold: the stall watch
// is 200 ms for 60 s, so the old limit would have been two seconds.
TEST_F(MariaDbInstall, SlowSteadyDownloadsFinishAndStalledOnesLeaveNothing) {
  using namespace std::chrono_literals;
  // The three limits catch different faults: no connection, no bytes for a while, and bytes that
  // come too slowly over a whole second.
  const download::TransferLimits limits{
      .connect_timeout = 5s, .stall_timeout = 200ms, .low_speed = {.bytes_per_second = 100'000, .window = 1s}};
  // Just large enough for the size floor and with the right first bytes, so these rounds can fail
  // on timing alone.
  const std::string bytes = FakeMariaDbArchive::filler(10'000'000, "\x1f\x8b\x08");
  host.set_archive(bytes);
  stdfs::create_directories(paths.base_dir);

  // 64 KiB every 16 ms: steady, never silent for the stall watch, above the floor, about 2.5 s long.
  host.pace_archive(16ms, 64 * 1024);
  const auto began = std::chrono::steady_clock::now();
  auto result = mariadb::download_mariadb_archive(app.handle().events(), archive(), limits);
  // 10,000,000 bytes in blocks of 65,536 are 153 blocks; with 16 ms for each that is about 2.4 s,
  // more than the 2 s asked for below.
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_GT(took, 2s) << "longer than the old limit would have allowed, scaled alike";
  EXPECT_EQ(read_text(archive()), bytes);
  stdfs::remove(archive());

  struct Case {
    std::string name;
    ArchiveAnswer answer;
    std::chrono::milliseconds pause;
    std::size_t block_bytes;
    std::string error;  // the start of it when `prefix_only`
    bool prefix_only = false;
  };
  // The first and last rows differ in when the silence begins. After some of the body it is a
  // broken download; before any answer it is a host that could not be used.
  const std::vector<Case> cases = {
      {"stalled half-way", ArchiveAnswer::stalled_body, 0ms, FakeMariaDbArchive::kDefaultBlockBytes,
       "Download error: the transfer stalled (no data for 0.2 s)"},
      // 400 bytes every 40 ms: never silent for 200 ms, but 10 kB/s against a floor of 100 kB/s.
      {"below the speed floor", ArchiveAnswer::archive, 40ms, 400, "Download error: Operation too slow", true},
      {"a host that never answers", ArchiveAnswer::silent, 0ms, FakeMariaDbArchive::kDefaultBlockBytes,
       "Failed to download: the server sent nothing for 0.2 s"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    host.answer_archive(test.answer);
    host.pace_archive(test.pause, test.block_bytes);
    result = mariadb::download_mariadb_archive(app.handle().events(), archive(), limits);
    ASSERT_FALSE(result.ok());
    if (test.prefix_only) {
      EXPECT_THAT(result.error(), StartsWith(test.error));
    } else {
      EXPECT_EQ(result.error(), test.error);
    }
    EXPECT_FALSE(stdfs::exists(archive()));
    // Bytes that arrived before the stall lie in a partial file, which must go too, or each failed
    // attempt would leave one more on the disk.
    EXPECT_EQ(partial_downloads(), std::vector<std::string>{});
  }
}

// ---- the checksum file -------------------------------------------------------------------------------

TEST(MariaDbChecksumFile, FindsTheArchivesLineInSha256sumFormat) {
  const std::string name = "mariadb-11.4.4-linux-systemd-x86_64.tar.gz";
  const std::string a(64, 'a');
  // Six letters and 58 zeros make the 64 hexadecimal digits of a SHA-256 digest.
  const std::string upper = "ABCDEF" + std::string(58, '0');
  struct Case {
    std::string name;
    std::string sums;
    std::optional<std::string> digest;
  };
  // The file name must match as a whole once a leading "*" or "./" is gone: "debug-" before it or
  // ".asc" after it makes it another file. Lines that do not fit are passed over and are no error,
  // so a file without a fitting line gives no digest, which the installation reports as not
  // listed.
  const std::vector<Case> cases = {
      {"text mode", a + "  " + name + "\n", a},
      {"binary mode", a + " *" + name + "\n", a},
      {"leading ./", a + "  ./" + name + "\n", a},
      {"CRLF and no final line break", "x\r\n" + a + "  " + name + "\r", a},
      {"upper-case digits are lowered", upper + "  " + name + "\n", "abcdef" + std::string(58, '0')},
      {"other names only", a + "  other.tar.gz\n" + a + "  " + name + ".asc\n", std::nullopt},
      {"a longer name ending in it", a + "  debug-" + name + "\n", std::nullopt},
      {"63 digits", std::string(63, 'a') + "  " + name + "\n", std::nullopt},
      {"a non-hex digit", "g" + std::string(63, 'a') + "  " + name + "\n", std::nullopt},
      {"no separator", a + name + "\n", std::nullopt},
      {"first line wins", a + "  " + name + "\n" + std::string(64, 'b') + "  " + name + "\n", a},
      {"empty", "", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(mariadb::listed_digest(test.sums, name), test.digest);
  }
}

TEST(MariaDbChecksumFile, FileDigestMatchesOverBlockBoundaries) {
  testing::TempDir dir;
  // Past one read block, so the streaming update is exercised across blocks.
  const std::string content = FakeMariaDbArchive::filler(3 * 1024 * 1024 + 17, "x");
  // The 17 bytes beyond 3 MiB leave a last block that is not full. A digest taken over whole
  // blocks alone, or over a full buffer at the end, would come out wrong.
  write_text(dir / "archive", content);
  auto digest = mariadb::file_sha256_hex(dir / "archive");
  ASSERT_TRUE(digest.ok()) << digest.error();
  EXPECT_EQ(*digest, testing::sha256_hex(content));
  write_text(dir / "empty", "");
  // The SHA-256 of no input at all, a well-known value. An empty file is a valid input, unlike a
  // missing one.
  EXPECT_EQ(*mariadb::file_sha256_hex(dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(mariadb::file_sha256_hex(dir / "missing").ok());
}

// ---- extraction --------------------------------------------------------------------------------------

class MariaDbExtract : public ::testing::Test {
 protected:
  // The base folder is created here because the tests put the archive into it before extracting.
  MariaDbExtract() : paths(mariadb::paths_under(app.xdg().app_data_dir())) {
    stdfs::create_directories(paths.base_dir);
  }

  // Puts the bytes where a download would leave them, over an archive from an earlier call, and
  // unpacks them from there. Unlike the whole installation this does not check size, signature or
  // checksum, so crafted archives get through to the extractor.
  Result<void> extract(const std::string& bytes, std::string* output = nullptr) {
    write_text(mariadb::archive_file(paths), bytes);
    ::testing::internal::CaptureStdout();
    auto result = mariadb::extract_mariadb_archive(app.handle().events(), paths, mariadb::archive_file(paths));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (output != nullptr) *output = printed;
    return result;
  }

  std::vector<std::string> messages() {
    std::vector<std::string> found;
    for (const auto& event : app.shell().events()) found.push_back(event.payload["message"]);
    return found;
  }

  testing::TestApp app;
  mariadb::MariaDBPaths paths;
};

// 120 entries give events after the entries 0, 50 and 100 (0, 41.67 and 83.33 percent), none at 100.
TEST_F(MariaDbExtract, ProgressAfterEveryFiftiethWrittenEntry) {
  struct Case {
    std::string name;
    std::size_t skipped_index;  // an entry climbing out at this index; 0 for none
    std::vector<std::string> messages;
  };
  // In the second row the event after entry 50 is lost and not moved to entry 51, because it
  // belongs to that entry being written. The entry is still counted, so the next event says 83
  // percent as before.
  const std::vector<Case> cases = {
      {"all entries clean", 0, {kExtracting, kExtracting + " (0%)", kExtracting + " (42%)", kExtracting + " (83%)"}},
      {"entry 50 skipped", 50, {kExtracting, kExtracting + " (0%)", kExtracting + " (83%)"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A new application for each round, so that its events and its folder start empty.
    testing::TestApp fresh;
    const auto layout = mariadb::paths_under(fresh.xdg().app_data_dir());
    stdfs::create_directories(layout.base_dir);
    // The folder entry takes index 0 and counts like a file, so the files are numbered from 1 to
    // 119.
    std::vector<TarEntry> entries = {{kTop + "/", TarKind::folder, "", 0755}};
    while (entries.size() < 120) {
      const std::size_t index = entries.size();
      entries.push_back(index == test.skipped_index && index > 0
                            ? TarEntry{"../escaped", TarKind::file, "owned"}
                            : TarEntry{kTop + "/file" + std::to_string(index), TarKind::file, "x"});
    }
    write_text(mariadb::archive_file(layout), testing::craft_tar_gz(entries));
    ASSERT_TRUE(mariadb::extract_mariadb_archive(fresh.handle().events(), layout, mariadb::archive_file(layout)).ok());
    std::vector<std::string> found;
    std::vector<double> percentages;
    for (const auto& event : fresh.shell().events()) {
      found.push_back(event.payload["message"]);
      percentages.push_back(event.payload["percentage"]);
    }
    EXPECT_EQ(found, test.messages);
    if (test.skipped_index == 0) {
      ASSERT_EQ(percentages.size(), 4U);
      // The fields keep the fraction that the messages round away: 50 of 120 entries is 41.67
      // percent, shown as 42.
      EXPECT_NEAR(percentages[2], 5000.0 / 120.0, 1e-9);
      EXPECT_NEAR(percentages[3], 10000.0 / 120.0, 1e-9);
    }
    // From the base folder, "../escaped" would land here, beside it.
    EXPECT_FALSE(stdfs::exists(layout.base_dir.parent_path() / "escaped"));
  }
}

// The release links libraries and program names: links are unpacked as stored, by the same rules
// as the server builds, and never written through.
TEST_F(MariaDbExtract, UnsafeNamesAndSpecialFilesAreSkippedAndLinksKeptAsStored) {
  // The modes below include group and other bits, which the mask of the calling shell could
  // remove.
  testing::ScopedUmask umask(022);
  const stdfs::path outside = app.xdg().root() / "outside";
  std::string output;
  // Several names try to leave the folder: upwards, upwards after a plain start, or by an absolute
  // path. The "-evil" folder begins with the installation folder's name, so comparing the start of
  // the text would let it in; the whole first part of the path has to match.
  const auto result = extract(testing::craft_tar_gz({
                                  {kTop + "/", TarKind::folder, "", 0755},
                                  {kTop + "/bin/mariadbd", TarKind::file, "#!/bin/sh\n", 0755},
                                  {"../x", TarKind::file, "owned"},
                                  {kTop + "/a/../../../x", TarKind::file, "owned"},
                                  {outside.string() + "/x", TarKind::file, "owned"},
                                  // Beside the installation folder lie the configuration and the data.
                                  {"config.json", TarKind::file, "{}"},
                                  {"data/mysql/user.frm", TarKind::file, "owned"},
                                  {kTop + "-evil/x", TarKind::file, "owned"},
                                  {kTop + "/bin/mysqld", TarKind::symlink, "mariadbd"},
                                  {kTop + "/bin/escape", TarKind::symlink, "../../../../outside"},
                                  {kTop + "/lib/libgalera.so", TarKind::symlink, "/usr/lib/galera/libgalera_smm.so"},
                                  {kTop + "/bin/copy", TarKind::hardlink, kTop + "/bin/mariadbd"},
                                  {kTop + "/fifo", TarKind::fifo, ""},
                                  {kTop + "/bin/set-id", TarKind::file, "x", 06755},
                                  {kTop + "/share/errmsg.sys", TarKind::file, "messages", 0640},
                              }),
                              &output);
  ASSERT_TRUE(result.ok()) << result.error();
  // The whole tree is compared, so an entry too many fails as surely as one missing. The archive
  // is not in it, since a successful extraction deletes it and leaves its marker.
  EXPECT_EQ(tree(paths.base_dir), (std::map<std::string, std::string>{
                                      {".extracted", "file"},
                                      {kTop, "dir"},
                                      {kTop + "/bin", "dir"},
                                      {kTop + "/bin/copy", "file"},
                                      {kTop + "/bin/escape", "link"},
                                      {kTop + "/bin/mariadbd", "file"},
                                      {kTop + "/bin/mysqld", "link"},
                                      {kTop + "/bin/set-id", "file"},
                                      {kTop + "/lib", "dir"},
                                      {kTop + "/lib/libgalera.so", "link"},
                                      {kTop + "/share", "dir"},
                                      {kTop + "/share/errmsg.sys", "file"},
                                  }));
  const stdfs::path bin = paths.base_dir / kTop / "bin";
  EXPECT_EQ(stdfs::read_symlink(bin / "mysqld"), "mariadbd");
  // The target points out of the folder and is kept as written. A link by itself changes nothing
  // outside; writing through one would, and the later tests cover that.
  EXPECT_EQ(stdfs::read_symlink(bin / "escape"), "../../../../outside");
  EXPECT_EQ(stdfs::read_symlink(paths.base_dir / kTop / "lib" / "libgalera.so"), "/usr/lib/galera/libgalera_smm.so");
  // Two names for one file: the hard link was made as a link and not as a second copy of the
  // program.
  EXPECT_EQ(stdfs::hard_link_count(bin / "copy"), 2U);
  EXPECT_FALSE(stdfs::exists(outside));
  // Both climbing names would end one folder above the base folder.
  EXPECT_FALSE(stdfs::exists(app.xdg().app_data_dir() / "x"));
  EXPECT_FALSE(stdfs::exists(app.xdg().data_home() / "x"));
  EXPECT_EQ(testing::mode_of(bin / "mariadbd"), 0755U);
  // The entry asked for 06755; the set-user-ID and set-group-ID bits are dropped and the rest of
  // the mode is kept.
  EXPECT_EQ(testing::mode_of(bin / "set-id"), 0755U) << "no set-id bits";
  EXPECT_EQ(testing::mode_of(paths.base_dir / kTop / "share" / "errmsg.sys"), 0640U);
  EXPECT_EQ(read_text(mariadb::extraction_marker(paths)), "ok");
  EXPECT_FALSE(stdfs::exists(mariadb::archive_file(paths)));
  // Special files are named in a warning; names that climb out are dropped silently.
  EXPECT_EQ(output, "[MariaDB] Warning: Skipped special file " + kTop +
                        "/fifo (devices, pipes and sockets are not extracted)\n");
}

// This link was there before the extraction and is no part of the archive, so it is replaced by a
// real folder. A link the archive itself made stops the run, as the next test shows.
TEST_F(MariaDbExtract, LinksAlreadyInTheFolderAreReplacedNotFollowed) {
  const stdfs::path outside = app.xdg().root() / "outside";
  stdfs::create_directories(outside);
  // The link sits exactly where the installation folder belongs, so following it would put all the
  // programs into the other folder.
  stdfs::create_directory_symlink(outside, paths.base_dir / kTop);
  const auto result = extract(testing::craft_tar_gz({{kTop + "/bin/mariadbd", TarKind::file, "inside", 0755}}));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(stdfs::is_empty(outside));
  EXPECT_FALSE(stdfs::is_symlink(paths.base_dir / kTop));
  EXPECT_EQ(read_text(paths.server_program()), "inside");
}

// An archive through a link it made itself: refused, and the folder is left as it was.
TEST_F(MariaDbExtract, NothingIsWrittenThroughALinkTheArchiveMade) {
  const stdfs::path outside = app.xdg().root() / "outside";
  stdfs::create_directories(outside);
  // Taken before extract() writes the archive, which is why the archive's name is added to the
  // expected tree below.
  const auto before = tree(paths.base_dir);
  // The order of the entries matters: the link is unpacked first, and the file after it has to
  // pass through it.
  const auto result = extract(testing::craft_tar_gz({{kTop + "/bin/mariadbd", TarKind::file, "x", 0755},
                                                     {kTop + "/lib", TarKind::symlink, outside.string()},
                                                     {kTop + "/lib/plugin.so", TarKind::file, "owned"}}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to extract file: " + kTop + "/lib/plugin.so: \"" + kTop +
                                "/lib\" is a symbolic link; nothing is written through it");
  EXPECT_TRUE(stdfs::is_empty(outside));
  // The server program was unpacked before the failure and must be gone again, while the archive
  // stays.
  std::map<std::string, std::string> expected = before;
  expected[platform::profile::kMariaDbArchiveName] = "file";
  EXPECT_EQ(tree(paths.base_dir), expected) << "nothing of the failed extraction stays";
  EXPECT_FALSE(stdfs::exists(mariadb::extraction_marker(paths)));
}

TEST_F(MariaDbExtract, FailuresNameTheirStageAndKeepTheArchive) {
  // Half of this archive still begins as a proper gzip stream, so it is opened without complaint
  // and the failure comes while its entry is read.
  const std::string valid =
      testing::craft_tar_gz({{kTop + "/big", TarKind::file, FakeMariaDbArchive::filler(4'000'000, "")}});
  struct Case {
    std::string name;
    std::string bytes;
    std::string error_start;
  };
  // The messages name three stages: recognising the archive, reading an entry and writing a file.
  // For the last one the archive is sound and the folder is at fault.
  const std::vector<Case> cases = {
      {"not an archive", "just some text that no reader knows", "Failed to read archive: "},
      {"truncated stream", valid.substr(0, valid.size() / 2), "Failed to read archive entry: "},
      {"file where a folder stands", testing::craft_tar_gz({{kTop + "/taken", TarKind::file, "x"}}),
       "Failed to create file: " + kTop + "/taken: "},
  };
  // The folder has something in it, so a file of the same name cannot simply take its place.
  stdfs::create_directories(paths.base_dir / kTop / "taken" / "inside");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto result = extract(test.bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), StartsWith(test.error_start));
    // An archive is not deleted on failure here, not even one that cannot be read; the marker
    // stays away, so the extraction does not count as done.
    EXPECT_TRUE(stdfs::exists(mariadb::archive_file(paths)));
    EXPECT_FALSE(stdfs::exists(mariadb::extraction_marker(paths)));
  }
  stdfs::remove(mariadb::archive_file(paths));
  const auto missing = mariadb::extract_mariadb_archive(app.handle().events(), paths, mariadb::archive_file(paths));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to open archive: No such file or directory (os error 2)");
}

// The installation shares the extractor: a write the disk refuses part-way (past the file size
// limit here, as on a full disk) fails it, leaves no half-installed folder and keeps the archive.
TEST_F(MariaDbExtract, AWriteTheDiskRefusesFailsTheExtraction) {
  // The small program fits under the limit and the library does not. The last entry shows that the
  // run stops there: going on would leave a folder that looks complete but for one short file.
  const std::string bytes = testing::craft_tar_gz({{kTop + "/", TarKind::folder, "", 0755},
                                                   {kTop + "/bin/mariadbd", TarKind::file, "#!/bin/sh\n", 0755},
                                                   {kTop + "/lib/big.so", TarKind::file, std::string(3'000'000, 'b')},
                                                   {kTop + "/share/after", TarKind::file, "after the filled disk"}});
  write_text(mariadb::archive_file(paths), bytes);
  // Taken with the archive already in place, so equality below also means that it was kept.
  const auto before = tree(paths.base_dir);
  // Declared outside the block so that the limit is lifted before the checks run and anything else
  // is written.
  Result<void> result;
  {
    const testing::ScopedFileSizeLimit limit(2'000'000);
    // Without a working limit the extraction would succeed, and the test would then blame the
    // wrong code.
    ASSERT_TRUE(limit.active());
    result = mariadb::extract_mariadb_archive(app.handle().events(), paths, mariadb::archive_file(paths));
  }
  ASSERT_FALSE(result.ok()) << "a file cut short was reported as installed";
  EXPECT_THAT(result.error(), StartsWith("Failed to extract file: " + kTop + "/lib/big.so: "));
  // The system's own text for a write past the file size limit, kept in the message so that the
  // user learns the cause.
  EXPECT_THAT(result.error(), HasSubstr("File too large"));
  EXPECT_EQ(tree(paths.base_dir), before) << "nothing of the failed extraction stays";
  EXPECT_EQ(read_text(mariadb::archive_file(paths)), bytes);
  EXPECT_FALSE(stdfs::exists(mariadb::extraction_marker(paths)));
}

// ---- initialisation ----------------------------------------------------------------------------------

// Debian's programs in the installation layout, with the initialiser replaced by a script.
class MariaDbInitialise : public ::testing::Test {
 protected:
  // The programs are laid out directly, so these tests need no download or extraction and start
  // where the data folder is made.
  MariaDbInitialise() : paths(mariadb::paths_under(app.xdg().app_data_dir())) { testing::lay_out_installation(paths); }

  void replace_initialiser(const std::string& script) {
    // Removed first and not written over: if a link stands here, writing would change the program
    // it points to.
    stdfs::remove(paths.install_db_program());
    write_text(paths.install_db_program(), "#!/bin/sh\n" + script);
    // The script is started as a program of its own, so it needs its executable bits.
    stdfs::permissions(paths.install_db_program(), stdfs::perms(0755));
  }

  // Runs this one stage with a password the test knows; the whole installation makes up its own.
  Result<void> initialise(const std::string& password, std::string* output = nullptr) {
    ::testing::internal::CaptureStdout();
    auto result = mariadb::initialize_mariadb_data(app.handle().events(), paths, password);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (output != nullptr) *output = printed;
    return result;
  }

  testing::TestApp app;
  mariadb::MariaDBPaths paths;
};

TEST_F(MariaDbInitialise, InitialiserOutcomes) {
  // Runs the system's own initialiser with the arguments it was given and hides its output, so
  // that what the script prints itself is all there is to compare. A real failure ends with 3,
  // which cannot be taken for the exit 1 the rows are about.
  const std::string real = "/usr/bin/mariadb-install-db \"$@\" >/dev/null 2>&1 || exit 3\n";
  struct Case {
    std::string name;
    std::string script;
    std::string error;  // empty: the data folder is initialised and the password works
    std::string printed;
  };
  // The exit status alone does not decide. Exit 1 passes when the error output is empty or says
  // that the tables exist, and exit 0 fails when no system database was made. The error row prints
  // its arguments, which shows the --tmpdir it was given. In the retry row the first run makes
  // just an empty mysql folder; --verbose, added for the second run, is how the script tells the
  // two apart.
  const std::vector<Case> cases = {
      {"exit 1 without error output counts as success", real + "exit 1\n", "", ""},
      {"exit 1 reporting that the tables already exist", real + "echo 'Table already exists' >&2\nexit 1\n", "",
       "[MariaDB] mariadb-install-db stderr: Table already exists\n"},
      // Its temporary tables live in a folder of its own, where no other server's start deletes them.
      {"exit 1 with an error", "echo \"$*\"\necho boom >&2\nexit 1\n", "mariadb-install-db failed: boom\n",
       "--tmpdir=" + (paths.base_dir / "tmp").string()},
      {"success without a system database", "exit 0\n",
       "Database initialization failed: mysql system database not created", ""},
      // The first run leaves a system database without the plugin table: the data folder is set aside
      // and the initialiser runs once more with --verbose.
      {"plugin table missing, then a retry",
       "case \"$*\" in *--verbose*) " + real +
           "echo retried; exit 0;; esac\n"
           "for a in \"$@\"; do case $a in --datadir=*) mkdir -p \"${a#--datadir=}/mysql\";; esac; done\n",
       "", "[MariaDB] mariadb-install-db retry stdout: retried\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::error_code ignored;
    stdfs::remove_all(paths.data_dir, ignored);
    // The retry row sets the first data folder aside under a name starting with "data.", so those
    // copies are cleared too.
    for (const auto& entry : stdfs::directory_iterator(paths.base_dir)) {
      if (entry.path().filename().string().starts_with("data.")) stdfs::remove_all(entry.path());
    }
    replace_initialiser(test.script);
    std::string output;
    const auto result = initialise("Init!Pass#42", &output);
    if (test.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error() << "\n" << output;
      // In the rows that pass, the real initialiser has run, so there is a system database in
      // which the password could be set.
      EXPECT_TRUE(mariadb::system_database_present(paths));
      EXPECT_THAT(read_text(mariadb::init_marker(paths)), MatchesRegex("Initialized at: [0-9]+"));
      EXPECT_THAT(output, HasSubstr("[MariaDB] Root password set successfully\n"));
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), test.error);
      // Without the marker, a data folder that was only half made does not count as initialised.
      EXPECT_FALSE(stdfs::exists(mariadb::init_marker(paths)));
    }
    // Rows without an expected line hold an empty string, which is found in any output, so this
    // passes for them.
    EXPECT_THAT(output, HasSubstr(test.printed));
    EXPECT_THAT(output, StartsWith("[MariaDB] Running mariadb-install-db...\n"));
  }
}

TEST_F(MariaDbInitialise, PasswordThatCannotBeSetFailsTheInitialisation) {
  // The server program replaced by one that ends at once: the password step can't reach a server.
  stdfs::remove(paths.server_program());
  write_text(paths.server_program(), "#!/bin/sh\nexit 1\n");
  stdfs::permissions(paths.server_program(), stdfs::perms(0755));
  // Makes the mysql folder and a file for the plugin table in it. Both checks after the
  // initialiser look at what exists, so they pass, and the failure has to come from the password
  // step.
  replace_initialiser(
      "for a in \"$@\"; do case $a in --datadir=*) mkdir -p \"${a#--datadir=}/mysql\" && "
      "touch \"${a#--datadir=}/mysql/plugin.MAI\";; esac; done\n");
  std::string output;
  const auto result = initialise("Init!Pass#42", &output);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), StartsWith("Failed to set root password: "));
  EXPECT_THAT(output, Not(HasSubstr("Root password set successfully")));
  // The marker is written after the password is set, so a failure here leaves none, and the next
  // run does not take a server without its password as finished.
  EXPECT_FALSE(stdfs::exists(mariadb::init_marker(paths)));
}

TEST_F(MariaDbInitialise, WithoutTheInitialiserTheServersOwnInitialisationIsTried) {
  // With this program gone the server is asked to make its own data folder, so the test covers the
  // other way in and how its failure is told.
  stdfs::remove(paths.install_db_program());
  std::string output;
  const auto result = initialise("Init!Pass#42", &output);
  ASSERT_FALSE(result.ok());
  // MariaDB's server has no such option and says so.
  EXPECT_THAT(result.error(), StartsWith("Initialize failed: "));
  // The server's complaint is passed on, so the error names the option it did not know.
  EXPECT_THAT(result.error(), HasSubstr("--initialize-insecure"));
  EXPECT_THAT(output, StartsWith("[MariaDB] mariadb-install-db not found, using mariadbd --initialize-insecure\n"));
  EXPECT_THAT(output, HasSubstr("[MariaDB] mariadbd --initialize stderr: "));
}

TEST(MariaDbInstallMarker, FileTimeCountsFrom1601InHundredNanoseconds) {
  // From 1601 to 1970 are 134,774 days of 86,400 seconds, that is 11,644,473,600 seconds; times
  // 10,000,000 steps in a second this gives the number here.
  EXPECT_EQ(mariadb::windows_file_time(std::chrono::system_clock::time_point{}), 116'444'736'000'000'000ULL);
  const auto later = std::chrono::system_clock::time_point{} + std::chrono::seconds(1) + std::chrono::microseconds(3);
  // One second adds 10,000,000 steps and three microseconds add 30.
  EXPECT_EQ(mariadb::windows_file_time(later), 116'444'736'010'000'030ULL);
}

TEST(MariaDbInstallProgress, WholePercentRoundsHalfAwayFromZero) {
  struct Case {
    double percentage;
    std::string text;
  };
  // The 0.5 row tells the rule: rounding half to even, as printf does, would give 0 and not 1. At
  // 99.5 both rules give 100, so the text may reach 100 a little before the work is done.
  for (const auto& test :
       std::vector<Case>{{0.0, "0"}, {41.6667, "42"}, {83.333, "83"}, {0.5, "1"}, {99.5, "100"}, {37.0, "37"}}) {
    SCOPED_TRACE(test.percentage);
    EXPECT_EQ(mariadb::whole_percent(test.percentage), test.text);
  }
  // Fixes the exact text the interface receives: the order of the keys, the port inside the
  // message, and 100.0 as a number with a fraction.
  EXPECT_EQ(mariadb::MariaDBInstallProgress::complete(3307).to_json().dump(),
            R"json({"step":"complete","message":"تم تثبيت MariaDB بنجاح (المنفذ: 3307)","percentage":100.0})json");
}

}  // namespace
}  // namespace qbh
