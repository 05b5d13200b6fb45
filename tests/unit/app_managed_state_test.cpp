/*
 * Checks the container that holds one state object per type: what start-up puts into it, in which
 * order, and that wrong use ends the process. place_initial_state has to run before the look-ups,
 * because get does not create a missing state but dies.
 */
#include "app/initial_state.hpp"
#include "command_layer/managed_state.hpp"
#include "commands/auth/oauth_state.hpp"
#include "commands/framework/framework_state.hpp"
#include "commands/wireguard_tunnel/wireguard_tunnel_state.hpp"
#include "discord_bot/discord_bot_state.hpp"
#include "fxserver/fxserver_state.hpp"
#include "mariadb/mariadb_state.hpp"

#include <gtest/gtest.h>

namespace qbh {
namespace {

TEST(ManagedState, EverySlotIsEmptyAfterStartUp) {
  app::ManagedState state;
  app::place_initial_state(state);
  EXPECT_FALSE(state.get<fxserver::FxServerState>().child.has_value());
  const auto& framework = state.get<framework::FrameworkState>();
  EXPECT_FALSE(framework.api_key.has_value());
  EXPECT_FALSE(framework.rcon_password.has_value());
  EXPECT_FALSE(framework.db_pool.has_value());
  EXPECT_FALSE(framework.running());
  EXPECT_FALSE(state.get<mariadb::MariaDBProcessState>().process.has_value());
  EXPECT_FALSE(state.get<mariadb::MariaDBProcessState>().config.has_value());
  EXPECT_FALSE(state.get<auth::OAuthState>().pending_state.has_value());
  EXPECT_FALSE(state.get<auth::OAuthState>().pkce_verifier.has_value());
  auto& tunnel = state.get<wireguard_tunnel::WireGuardTunnelState>();
  const auto& client = tunnel.client->client;
  // The tunnel state already holds a client object, so being empty here means an interface that
  // has its name but is down, no key pair and an uptime of 0.
  EXPECT_EQ(client.interface().name(), "QuillBarrow");
  EXPECT_EQ(client.interface().state(), wireguard::WgInterfaceState::down);
  EXPECT_EQ(client.state(), wireguard::ConnectionState::disconnected);
  EXPECT_FALSE(client.key_pair.has_value());
  EXPECT_FALSE(client.tunnel_info().has_value());
  EXPECT_EQ(client.uptime_secs(), 0U);
  EXPECT_FALSE(client.stats_loop_running.load());
  EXPECT_FALSE(tunnel.initialized);
  auto& bot = state.get<discord_bot::DiscordBotState>();
  EXPECT_FALSE(bot.running.load());
  EXPECT_FALSE(bot.run_task.has_value());
  EXPECT_FALSE(bot.db_pool.has_value());
}

TEST(ManagedState, PlacedInTheirFixedOrder) {
  app::ManagedState state;
  app::place_initial_state(state);
  // The whole list is compared, so a state that is added, dropped or swapped fails the test. The
  // elements are type_index because type_info cannot be copied into a vector.
  const std::vector<std::type_index> expected = {
      typeid(fxserver::FxServerState),   typeid(framework::FrameworkState),
      typeid(mariadb::MariaDBProcessState), typeid(auth::OAuthState),
      typeid(wireguard_tunnel::WireGuardTunnelState), typeid(discord_bot::DiscordBotState)};
  EXPECT_EQ(state.placement_order(), expected);
}

TEST(ManagedStateDeathTest, SecondPlacementOfATypeIsFatal) {
  app::ManagedState state;
  // This first placement runs in the test process and must succeed. Only the statement inside
  // EXPECT_DEATH runs in a child process, whose error output must contain the given text.
  state.place(std::make_unique<auth::OAuthState>());
  EXPECT_DEATH(state.place(std::make_unique<auth::OAuthState>()), "already managed");
}

TEST(ManagedStateDeathTest, LookUpOfAnUnplacedTypeIsFatal) {
  app::ManagedState state;
  EXPECT_DEATH(state.get<auth::OAuthState>(), "not managed");
}

}  // namespace
}  // namespace qbh
