// The private folder of the client option files: every option file is made there (never in the shared
// temporary folder), and the folder is emptied when the application starts and when it exits, so an
// option file left by a run killed mid-query does not keep the root password on disk.
#include "app/app_core.hpp"
#include "app/cleanup.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "support/mariadb_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace qbh::mariadb {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::write_text;

// What a run killed during a query leaves: its option file, and whatever else ended up in there.
void leave_files(const MariaDBPaths& paths, const stdfs::path& outside) {
  stdfs::create_directories(paths.client_tmp_dir());
  stdfs::permissions(paths.client_tmp_dir(), stdfs::perms(0700));
  write_text(paths.client_tmp_dir() / "qbh-client-Ab12Cd.cnf", "[client]\npassword=\"secret\"\n");
  stdfs::create_directories(paths.client_tmp_dir() / "folder");
  write_text(paths.client_tmp_dir() / "folder" / "inner", "x");
  stdfs::create_directory_symlink(outside, paths.client_tmp_dir() / "link");
}

app::CleanupTimings quick_cleanup() {
  app::CleanupTimings timings;
  timings.bot_grace = 10ms;
  timings.fxserver_grace = 10ms;
  timings.mariadb_grace = 10ms;
  timings.tunnel_grace = 10ms;
  return timings;
}

TEST(MariaDbPrivateTmp, EmptiedWhenTheApplicationStartsAndExits) {
  testing::TestApp app;
  const auto paths = paths_under(app.xdg().app_data_dir());
  const stdfs::path outside = app.xdg().root() / "outside";
  stdfs::create_directories(outside);
  write_text(outside / "keep", "kept");

  leave_files(paths, outside);
  {
    app::AppCore started(app.shell());
    EXPECT_TRUE(stdfs::is_empty(paths.client_tmp_dir()));
  }
  leave_files(paths, outside);
  app::cleanup_processes(app.handle(), quick_cleanup());
  EXPECT_TRUE(stdfs::is_empty(paths.client_tmp_dir()));
  // A link is removed, never followed.
  EXPECT_EQ(read_text(outside / "keep"), "kept");
}

TEST(MariaDbPrivateTmp, StartWithoutTheFolderIsFine) {
  testing::TestApp app;
  const auto paths = paths_under(app.xdg().app_data_dir());
  EXPECT_FALSE(stdfs::exists(paths.client_tmp_dir()));
  app::cleanup_processes(app.handle(), quick_cleanup());
  EXPECT_FALSE(stdfs::exists(paths.client_tmp_dir()));
}

// While a client runs its option file is in the private folder, readable by this user alone.
TEST(MariaDbPrivateTmp, OptionFilesLiveThereOnlyWhileTheirClientRuns) {
  testing::TestApp app;
  testing::TempDir shared;
  testing::ScopedEnv tmpdir("TMPDIR", shared.path().string());
  testing::MariaDbTestServer server(app.xdg().app_data_dir());
  auto query = std::async(std::launch::async, [&] { return app.call("execute_sql_query", {{"query", "SELECT SLEEP(2) AS s"}}); });
  std::optional<stdfs::path> seen;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    std::error_code ignored;
    for (const auto& entry : stdfs::directory_iterator(server.paths().client_tmp_dir(), ignored)) seen = entry.path();
    if (!seen) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(testing::mode_of(server.paths().client_tmp_dir()), 0700u);
  EXPECT_EQ(testing::mode_of(*seen), 0600u);
  auto reply = query.get();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(stdfs::is_empty(server.paths().client_tmp_dir()));
  EXPECT_TRUE(stdfs::is_empty(shared.path()));
}

}  // namespace
}  // namespace qbh::mariadb
