// Find, download and unpack a server build through the headless runner, against the fake artifact
// host: the newest build on the listing page, its archive with progress events, and a server folder
// with run.sh at its top.
#include "fakes/fake_artifact_server.hpp"
#include "platform/process.hpp"
#include "platform/profile.hpp"
#include "support/fake_server_folder.hpp"
#include "support/invoke_session.hpp"
#include "support/linux_build_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


namespace qbh {
namespace {

using nlohmann::json;

// That is 12,582,912 bytes before packing. The limit applies to the archive, so the size helps
// only together with a payload that xz cannot shrink.
constexpr std::size_t kPayloadBytes = 12 * 1024 * 1024;  // above the smallest size a build may have

// A Linux server build: run.sh at the top and an incompressible payload beside it.
std::string make_build_archive(const testing::TempDir& dir) {
  const auto tree = dir / "tree";
  testing::write_text(tree / "run.sh", "#!/bin/sh\nexec true\n");
  // tar records the mode, so the execute bits have to be on the file before it is packed.
  std::filesystem::permissions(tree / "run.sh", std::filesystem::perms(0755));
  std::string payload(kPayloadBytes, '\0');
  // A fixed seed gives the same payload on every run. It must not be zero: shifting and xoring
  // zero yields zero again, and the payload would compress to almost nothing.
  std::uint32_t state = 2463534242U;
  for (auto& byte : payload) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Keeps the low 8 of the 32 state bits for each byte.
    byte = static_cast<char>(state);
  }
  testing::write_text(tree / "alpine" / "payload.bin", payload);
  platform::SpawnOptions tar;
  // Changing into the tree and packing "." stores the names relative to it, which puts run.sh at
  // the top of the archive instead of under a tree folder.
  tar.argv = {"tar", "-C", tree.string(), "-cJf", (dir / "fx.tar.xz").string(), "."};
  // xz reads its options from XZ_OPT. The fastest preset costs nothing here, as the payload would
  // not shrink at a higher one either, and one thread is enough.
  tar.env_overrides = {{"XZ_OPT", "-0 -T1"}};
  auto ran = platform::run_captured(tar, "", std::chrono::seconds(120));
  // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal form.
  // ok() is tested first in both places, so the status and the error are each read only when
  // present.
  EXPECT_TRUE(ran.ok() && ran->status.success()) << (ran.ok() ? ran->stderr_text : ran.error());
  return testing::read_text(dir / "fx.tar.xz");
}

TEST(ArtifactsThroughInvoke, FindDownloadExtract) {
  testing::XdgSandbox xdg;
  testing::TempDir work;
  testing::FakeArtifactServer host;
  testing::ScopedEnv artifacts_url("QUILLBARROW_ARTIFACTS_URL", host.base_url());
  const std::string hash = testing::FakeArtifactServer::commit_hash('d');
  // Links on the listing page are relative and begin with "./". The calls to substr(2) below drop
  // those two characters, so "./7301-..." is served and fetched as "7301-...".
  const std::string newest = "./7301-" + hash + platform::profile::kArtifactArchiveSuffix;
  // The older build comes first in the list, so simply taking the first link would give 7290 and
  // fail the version check.
  host.set_listing(testing::FakeArtifactServer::listing_page(
      {"./7290-" + hash + platform::profile::kArtifactArchiveSuffix, newest}));
  host.route(host.listing_path() + newest.substr(2), testing::ArtifactRoute::archive(make_build_archive(work)));

  // Neither the download folder nor the server folder is created here; the commands have to do
  // that themselves.
  const auto archive = (work / "download" / "fx.tar.xz").string();
  const auto server = (work / "server").string();
  // Each command works on what the one before it left on disk, so the order is fixed. The download
  // address is built here and not taken from the first answer, because the list is complete before
  // the session starts.
  const auto session = testing::run_invoke_session(QBH_INVOKE_PATH, {
           json::array({"fetch_latest_artifact"}),
           json::array({"download_artifact", {{"url", host.listing_url() + newest.substr(2)}, {"destPath", archive}}}),
           json::array({"extract_7z", {{"archivePath", archive}, {"destDir", server}}}),
           json::array({"check_server_path_valid", {{"serverPath", server}}}),
  }, std::chrono::seconds(120));
  const auto replies = session.answers();
  std::vector<json> progress;
  for (const auto& event : session.events()) {
    if (event["event"] == "download-progress") progress.push_back(event["payload"]);
  }
  ASSERT_EQ(replies.size(), 4U) << json(session.lines).dump(2) << session.stderr_text;
  ASSERT_TRUE(replies[0].contains("ok")) << replies[0].dump();
  EXPECT_EQ(replies[0]["ok"]["version"], "7301");
  ASSERT_TRUE(replies[1].contains("ok")) << replies[1].dump();
  ASSERT_TRUE(replies[2].contains("ok")) << replies[2].dump();
  EXPECT_EQ(replies[3]["ok"], true);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(server) / "run.sh"));
  EXPECT_FALSE(std::filesystem::exists(archive)) << "the archive goes once it is unpacked";
  ASSERT_FALSE(progress.empty());
  // The last event must report the full size, or a progress bar would stop short of its end. The
  // check for an empty list above is fatal because back() needs an element.
  EXPECT_EQ(progress.back()["downloaded"], progress.back()["total"]);
}

// A build in the real Linux layout, served without a declared length: found, downloaded, unpacked
// with its links as stored, and started through its run.sh, then stopped.
TEST(ArtifactsThroughInvoke, TheLinuxBuildsLayoutUnpacksAndStarts) {
  testing::XdgSandbox xdg;
  testing::TempDir work;
  testing::FakeArtifactServer host;
  testing::FakeFxServerEnv fake;
  fake.set(testing::fake_fxserver::kTxAdminVariable, "1");
  testing::ScopedEnv artifacts_url("QUILLBARROW_ARTIFACTS_URL", host.base_url());
  testing::lay_out_linux_build(work / "build", testing::fake_fxserver_program());
  testing::ArtifactRoute archive_route =
      testing::ArtifactRoute::archive(testing::pack_tar_xz(work / "build", work / "fx.tar.xz"));
  // The flag must be set before the route is registered below, which is given the finished
  // description.
  archive_route.chunked = true;
  const std::string link = "./8200-" + testing::FakeArtifactServer::commit_hash('e') +
                           platform::profile::kArtifactArchiveSuffix;
  host.set_listing(testing::FakeArtifactServer::listing_page({link}));
  host.route(host.listing_path() + link.substr(2), archive_route);

  const auto archive = (work / "download" / "fx.tar.xz").string();
  const auto server = (work / "server").string();
  // The running state is asked for twice, before and after the stop, so the second answer shows
  // that the stop took effect. The wait in between allows the program up to 20 seconds to come up.
  const auto session = testing::run_invoke_session(QBH_INVOKE_PATH, {
           json::array({"download_artifact", {{"url", host.listing_url() + link.substr(2)}, {"destPath", archive}}}),
           json::array({"extract_7z", {{"archivePath", archive}, {"destDir", server}}}),
           json::array({"check_server_path_valid", {{"serverPath", server}}}),
           json::array({"start_fxserver", {{"serverPath", server}}}),
           json::array({"wait_for_txadmin_ready", {{"port", fake.txadmin_port()}, {"timeoutSeconds", 20}}}),
           json::array({"is_fxserver_running"}),
           json::array({"stop_fxserver"}),
           json::array({"is_fxserver_running"}),
  }, std::chrono::seconds(120));
  const auto replies = session.answers();
  ASSERT_EQ(replies.size(), 8U) << json(session.lines).dump(2) << session.stderr_text;
  for (std::size_t index = 0; index < replies.size(); ++index) {
    // This asks only that no command failed. The final is_fxserver_running passes here too, since
    // its false arrives inside an ok.
    ASSERT_TRUE(replies[index].contains("ok")) << index << ": " << replies[index].dump();
  }
  EXPECT_EQ(replies[2]["ok"], true);
  const auto pid = replies[3]["ok"]["pid"].get<pid_t>();
  EXPECT_EQ(replies[4]["ok"], true) << "the program under alpine/ came up on the fake's ports";
  EXPECT_EQ(replies[5]["ok"], true);
  EXPECT_EQ(replies[7]["ok"], false);

  const std::filesystem::path unpacked(server);
  // read_symlink returns the stored target without following it. Neither target has to exist on
  // this machine, and an absolute one must not have been rewritten to point into the server
  // folder.
  EXPECT_EQ(std::filesystem::read_symlink(unpacked / "alpine" / "bin" / "sh"), "/bin/busybox");
  EXPECT_EQ(std::filesystem::read_symlink(unpacked / "alpine" / "lib" / "libc.musl-x86_64.so.1"),
            "ld-musl-x86_64.so.1");
  // The launcher handed over to the program under alpine/.
  const auto record = fake.wait_for_record(pid);
  ASSERT_TRUE(record) << session.stderr_text;
  // The folder is made canonical because a temporary directory may itself be reached through a
  // link, while the program records the resolved path.
  EXPECT_EQ(std::filesystem::path((*record)["argv"][0].get<std::string>()),
            std::filesystem::canonical(unpacked) / testing::linux_build::kProgramPath);
  // The entry under /proc lasts until the process has been reaped, so its absence means more than
  // that the program has exited.
  EXPECT_FALSE(std::filesystem::exists(fmt::format("/proc/{}", pid)));
}

}  // namespace
}  // namespace qbh
