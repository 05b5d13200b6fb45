/*
 * Drives the framework server through the application's commands and checks what a start and a
 * stop leave behind: the HTTP answer on the port, the shared FrameworkState and the log. The
 * fixture picks a port, publishes it through the environment and then builds the app, so the tests
 * reach the server at a port they know. Database opens and real starts are counted by their log
 * lines, which is how a repeated or overlapping start is told from a second service. The failing
 * starts, on a taken port and on a database with another key, must both report the server as
 * stopped.
 */
#include "commands/framework/framework_state.hpp"
#include "commands/framework/lifecycle.hpp"
#include "core/fs.hpp"
#include "core/unique_fd.hpp"
#include "framework_db/database.hpp"
#include "sqlcipher/connection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "support/command_modes.hpp"
#include "support/free_port.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

namespace {

using qbh::Json;
using qbh::testing::LogCapture;
using qbh::testing::ScopedEnv;
using qbh::testing::TestApp;
using ::testing::HasSubstr;

// The length is compared first, so an empty string from a failed start does not pass for a key.
// Upper-case digits are refused too.
bool is_lower_hex(const std::string& text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::size_t occurrences(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  // The search resumes one character after the last hit, so overlapping hits count as well: "aa"
  // is found twice in "aaa".
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

// Returns -1 when no HTTP answer arrives at all, which the tests read as nobody serving the port.
// The timeout keeps a connection attempt that gets no reply from holding up the test.
int health_status(std::uint16_t port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(2));
  const auto answer = client.Get("/api/health");
  return answer ? answer->status : -1;
}

// The order of the members matters. The port must be known before port_env_ publishes it, and both
// the variable and the log capture must be in place before app_ is built. Destruction runs the
// other way round, so the app goes first, while the log is still captured and the variable still
// set.
class FrameworkLifecycle : public ::testing::Test {
 protected:
  std::uint16_t port_ = qbh::testing::kernel_chosen_port();
  ScopedEnv port_env_{"QUILLBARROW_FRAMEWORK_PORT", std::to_string(port_)};
  LogCapture log_;
  TestApp app_;

  qbh::framework::FrameworkState& state() { return app_.handle().get<qbh::framework::FrameworkState>(); }
  // Uses EXPECT because a fatal assertion cannot leave a function that returns a value. After a
  // failure the caller gets an empty string, which its own check of the key then rejects.
  std::string start() {
    auto key = app_.call("framework_start_server");
    EXPECT_TRUE(key.ok()) << key.error();
    return key ? key->get<std::string>() : std::string();
  }
};

// The table pins the mode of each command: starting and stopping run as tasks, while the status,
// the key and the config sync are answered once.
TEST_F(FrameworkLifecycle, CommandsRunInTheirModes) {
  qbh::testing::expect_command_modes(app_.core().table(), {{"framework_start_server", qbh::app::Mode::task},
                                                           {"framework_stop_server", qbh::app::Mode::task},
                                                           {"framework_get_status", qbh::app::Mode::once},
                                                           {"framework_get_api_key", qbh::app::Mode::once},
                                                           {"sync_framework_cfg", qbh::app::Mode::once}});
}

TEST_F(FrameworkLifecycle, StartServesStatusKeyAndStop) {
  EXPECT_EQ(*app_.call("framework_get_status"), Json::parse(R"({"running":false,"port":)" + std::to_string(port_) + R"(,"api_key":null})"));
  const std::string key = start();
  ASSERT_TRUE(is_lower_hex(key, 64)) << key;
  // The password is copied out so that it can be compared after the second start and after the
  // restart, when the state may hold another one.
  const auto rcon = state().rcon_password.copy();
  ASSERT_TRUE(rcon.has_value());
  EXPECT_TRUE(is_lower_hex(*rcon, 32));
  EXPECT_EQ(health_status(port_), 200);
  EXPECT_EQ(*app_.call("framework_get_status"),
            Json::parse(R"({"running":true,"port":)" + std::to_string(port_) + R"(,"api_key":")" + key + "\"}"));
  EXPECT_EQ(*app_.call("framework_get_api_key"), Json(key));
  EXPECT_TRUE(log_.contains("Framework config server listening on 127.0.0.1:" + std::to_string(port_)));
  EXPECT_TRUE(log_.contains("Framework server started on port " + std::to_string(port_)));

  // A start while running only answers the key: no database work, the same password.
  EXPECT_EQ(start(), key);
  EXPECT_EQ(state().rcon_password.copy(), rcon);
  // One opening line after two starts shows that the second call returned before any database
  // work.
  EXPECT_EQ(occurrences(log_.text(), "Opening framework database at"), 1U);

  EXPECT_EQ(*app_.call("framework_stop_server"), Json(nullptr));
  EXPECT_EQ(*app_.call("framework_get_status"), Json::parse(R"({"running":false,"port":)" + std::to_string(port_) + R"(,"api_key":null})"));
  EXPECT_EQ(*app_.call("framework_get_api_key"), Json(nullptr));
  EXPECT_FALSE(state().db_pool.has_value());
  EXPECT_FALSE(state().rcon_password.has_value());
  EXPECT_EQ(health_status(port_), -1);
  EXPECT_EQ(occurrences(log_.text(), "Framework server stopped"), 1U);
  // Stopping a stopped server succeeds with null as well. The count of the log line stays at 1, so
  // the second call did not go through another shutdown.
  EXPECT_EQ(*app_.call("framework_stop_server"), Json(nullptr));
  EXPECT_EQ(occurrences(log_.text(), "Framework server stopped"), 1U);

  // The key is kept in the database; the password is new for every real start.
  EXPECT_EQ(start(), key);
  // A different password proves that the restart was a real one, and the single line about a
  // generated key proves that the key was read back and not made again.
  EXPECT_NE(state().rcon_password.copy(), rcon);
  EXPECT_EQ(occurrences(log_.text(), "Generated new framework API key"), 1U);
  EXPECT_EQ(health_status(port_), 200);

  // The log is taken after both starts, so the search covers the creation of the key as well as
  // its reuse. Neither the key nor the first password may show up in it.
  const std::string text = log_.text();
  EXPECT_EQ(text.find(key), std::string::npos);
  EXPECT_EQ(text.find(*rcon), std::string::npos);
}

TEST_F(FrameworkLifecycle, PortDefaultsTo13370) {
  // Hides the port set by the fixture for the rest of this test. The second ScopedEnv is nested in
  // this one and is undone before it. 70000 lies above 65535, the largest port, so it has to fall
  // back to the default just like a missing variable.
  ScopedEnv unset("QUILLBARROW_FRAMEWORK_PORT", std::nullopt);
  EXPECT_EQ((*app_.call("framework_get_status"))["port"], 13370);
  ScopedEnv garbage("QUILLBARROW_FRAMEWORK_PORT", "70000");
  EXPECT_EQ((*app_.call("framework_get_status"))["port"], 13370);
}

TEST_F(FrameworkLifecycle, TakenPortFailsTheStartAndLeavesItStopped) {
  // A listening socket on the same loopback port makes the server's own bind fail with EADDRINUSE,
  // which is error 98 on Linux and appears as such in the expected message.
  qbh::UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder.get(), 1), 0);

  const auto failed = app_.call("framework_start_server");
  ASSERT_FALSE(failed.ok());
  const std::string expected = "Failed to bind framework server on port " + std::to_string(port_) + ": Address already in use (os error 98)";
  EXPECT_EQ(failed.error(), expected);
  EXPECT_TRUE(log_.contains("[ERROR][quillbarrow_host_lib::framework_server] " + expected));
  EXPECT_EQ((*app_.call("framework_get_status"))["running"], false);
  // The failed start must not leave half a state: an open pool or a stored key would contradict
  // the status that says the server is stopped.
  EXPECT_FALSE(state().db_pool.has_value());
  EXPECT_FALSE(state().api_key.has_value());

  // Replacing the descriptor gives the port back, so the same app can be started again. This shows
  // that the failure before left nothing that blocks a later start.
  holder = qbh::UniqueFd();
  const std::string key = start();
  EXPECT_TRUE(is_lower_hex(key, 64));
  EXPECT_EQ(health_status(port_), 200);
}

TEST_F(FrameworkLifecycle, OverlappingStartsMakeOneServiceAndOneKey) {
  // launch::async puts both calls on threads of their own, so they can overlap. Whichever wins,
  // the other has to return the same key, and the log may show only one opening and one start.
  auto first = std::async(std::launch::async, [&] { return app_.call("framework_start_server"); });
  auto second = std::async(std::launch::async, [&] { return app_.call("framework_start_server"); });
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(*a, *b);
  const std::string text = log_.text();
  EXPECT_EQ(occurrences(text, "Opening framework database at"), 1U);
  EXPECT_EQ(occurrences(text, "Framework server started on port"), 1U);
  EXPECT_EQ(health_status(port_), 200);
}

TEST_F(FrameworkLifecycle, WrongKeyLeavesTheServiceStopped) {
  // The database file is made before the first start, under another key. Its directory has to
  // exist first, since SQLite creates a missing file but not a missing directory.
  const auto dir = app_.xdg().app_data_dir();
  ASSERT_TRUE(qbh::fs::create_dirs(dir).ok());
  qbh::sqlcipher::ConnectOptions other;
  other.file = dir / "framework.db";
  other.key_pragma = "'created on another machine'";
  // SQLite writes a new file only when something is stored in it, so the table is what puts
  // encrypted pages on disk. The start below then has to read them with its own key and fails.
  ASSERT_TRUE(qbh::sqlcipher::Connection::open(other)->execute_script("CREATE TABLE t (v)").ok());

  const auto failed = app_.call("framework_start_server");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Database verification failed (wrong key or corrupt file): file is not a database");
  EXPECT_EQ((*app_.call("framework_get_status"))["running"], false);
  EXPECT_EQ(health_status(port_), -1);
}

}  // namespace
