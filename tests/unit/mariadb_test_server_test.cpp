// The shared MariaDB test server itself: built from Debian's programs, root's password in place.
#include "support/mariadb_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace qbh::testing {
namespace {

TEST(MariaDbTestServer, StartsWithRootPasswordAndStopsCleanly) {
  TempDir dir;
  MariaDbTestServer server(dir / "app");
  EXPECT_EQ(server.sql("SELECT 40 + 2;"), "42\n");
  EXPECT_TRUE(server.can_log_in("root", server.root_password()));
  EXPECT_FALSE(server.can_log_in("root", "wrong"));
  server.stop();
  EXPECT_FALSE(server.can_log_in("root", server.root_password()));
}

}  // namespace
}  // namespace qbh::testing
