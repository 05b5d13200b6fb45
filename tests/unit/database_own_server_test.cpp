// Our commands reach our own server through its private socket and never over TCP: a process that
// took the configured port gets no connection and so never sees the root password, whether our
// server runs (on its socket) or not.
#include "fakes/fake_mysql_listener.hpp"
#include "mariadb/mariadb_config.hpp"
#include "support/mariadb_server.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qbh {
namespace {

struct Call {
  const char* name;
  Json args;
  const char* failure_prefix;  // when our server is down
};

const std::vector<Call>& every_client_command() {
  static const std::vector<Call> calls = {
      {"get_databases", Json::object(), "Query failed: "},
      {"get_database_stats", {{"database", "shop"}}, "Query failed: "},
      {"get_database_tables", {{"database", "shop"}}, "Query failed: "},
      {"get_table_columns", {{"database", "shop"}, {"table", "t"}}, "Query failed: "},
      {"get_table_data", {{"database", "shop"}, {"table", "t"}}, "Query failed: "},
      {"insert_table_row", {{"database", "shop"}, {"table", "t"}, {"data", {{"id", 1}, {"v", "a"}}}}, "Insert failed: "},
      {"update_table_row",
       {{"database", "shop"}, {"table", "t"}, {"primaryKeyColumn", "id"}, {"primaryKeyValue", 1}, {"data", {{"v", "b"}}}},
       "Update failed: "},
      {"delete_table_row", {{"database", "shop"}, {"table", "t"}, {"primaryKeyColumn", "id"}, {"primaryKeyValue", 1}},
       "Delete failed: "},
      {"execute_sql_query", {{"query", "SELECT 1 AS one"}}, "Query failed: "},
      {"setup_mariadb_database", {{"serverName", "Listener Test"}}, "Failed to setup database: "},
  };
  return calls;
}

TEST(DatabaseOwnServer, AListenerOnTheConfiguredPortGetsNoConnection) {
  testing::TestApp app;
  testing::MariaDbTestServer server(app.xdg().app_data_dir());
  server.sql("CREATE DATABASE shop; CREATE TABLE shop.t (id INT PRIMARY KEY, v TEXT);");
  testing::FakeMysqlListener listener;
  ASSERT_NE(listener.port(), 0);
  // As when another process took the port: the configuration still names it.
  ASSERT_TRUE(mariadb::save_config_file(server.paths().config_file(),
                                        {.port = listener.port(), .root_password = server.root_password()})
                  .ok());

  for (const auto& call : every_client_command()) {
    SCOPED_TRACE(call.name);
    auto reply = app.call(call.name, call.args);
    EXPECT_TRUE(reply.ok()) << reply.error();
  }
  EXPECT_EQ(listener.connections(), 0);

  server.stop();
  for (const auto& call : every_client_command()) {
    SCOPED_TRACE(call.name);
    auto reply = app.call(call.name, call.args);
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().starts_with(call.failure_prefix)) << reply.error();
    EXPECT_NE(reply.error().find("socket"), std::string::npos) << reply.error();
  }
  EXPECT_EQ(listener.connections(), 0);
  EXPECT_EQ(listener.received().find(server.root_password()), std::string::npos);
}

}  // namespace
}  // namespace qbh
