/*
 * Starts a bridge listener inside the test process and queries it over loopback HTTP. The
 * constructor opens the database, builds the server state on the same file and then serves that
 * state on the fixture's task runtime. Checks go to the port the listener got, while sql() and
 * rows() use the fixture's own database handle. A start that fails records a test failure and
 * returns early, so port() and state() need a start that succeeded.
 */
#include "support/bridge_fixture.hpp"

#include "discord_bot/db/db_key.hpp"
#include "platform/peers.hpp"
#include "support/bot_db.hpp"
#include "support/bridge_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qbh::testing {

namespace bot = qbh::discord_bot;
using namespace std::chrono_literals;

SilentListener::SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::listen(fd_.get(), 64), 0);
  // Port 0 was bound, so the kernel's choice has to be read back; it arrives in network byte
  // order.
  EXPECT_EQ(::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  port_ = ntohs(address.sin_port);
}

std::string SilentListener::api_url() const { return fmt::format("http://127.0.0.1:{}/api/v10", port_); }

bot::BridgeSettings quick_bridge_settings() {
  bot::BridgeSettings settings;
  settings.port = 0;
  settings.discord.connect_timeout = 1s;
  settings.discord.request_timeout = 1500ms;
  settings.discord.max_wait = 1s;
  settings.discord.call_deadline = 2s;
  settings.server.keep_alive_timeout = 1s;
  return settings;
}

bot::BotConfig bridge_config(std::string mode) {
  bot::BotConfig config;
  config.guild_id = std::to_string(FakeDiscord::kGuildId);
  config.whitelist_mode = std::move(mode);
  config.whitelist_role_id = std::to_string(FakeDiscord::kMemberRoleId);
  return config;
}

BridgeFixture::BridgeFixture(const std::string& api_url, const bot::BotConfig& config, const std::string& token,
                             bot::BridgeSettings settings)
    : api_(platform::peers::kDiscordApiUrlVariable, api_url) {
  const auto file = dir_ / "discord_bot.db";
  db_ = open_test_bot_db(file, bot::derive_bot_db_key());
  auto state = bot::build_local_server_state({file, bot::derive_bot_db_key(), quick_bot_db_settings()}, config, token,
                                             settings, discord::ClientIdentity{});
  if (!state) {
    ADD_FAILURE() << state.error();
    return;
  }
  state_ = *state;
  auto served = bot::serve_local_bridge(runtime_, state_, settings, 0);
  if (!served) {
    ADD_FAILURE() << served.error();
    return;
  }
  server_ = std::move(*served);
}

BridgeFixture::~BridgeFixture() {
  // The task is not valid when the constructor returned before serving, and then there is nothing
  // to stop.
  if (!server_.task.valid()) return;
  server_.task.request_stop();
  // Members are destroyed after this body, so the wait keeps the state, database and folder in
  // place until the task has ended.
  server_.task.wait();
}

void BridgeFixture::sql(const std::string& statements) { run_sql(*db_, statements); }
Json BridgeFixture::rows(const std::string& query) { return query_rows(*db_, query); }
Json BridgeFixture::check(const Json& body) { return whitelist_check(port(), body); }
Json BridgeFixture::check_id(const std::string& discord_id) { return check(Json{{"discord_id", discord_id}}); }

}  // namespace qbh::testing
