/*
 * Creates one default-constructed state object for each of six subsystems and hands each to
 * ManagedState as a temporary unique_ptr, so nothing here keeps a pointer to them. The calls run
 * from the FXServer state to the Discord bot state.
 */
#include "app/initial_state.hpp"

#include "commands/auth/oauth_state.hpp"
#include "commands/framework/framework_state.hpp"
#include "commands/wireguard_tunnel/wireguard_tunnel_state.hpp"
#include "discord_bot/discord_bot_state.hpp"
#include "fxserver/fxserver_state.hpp"
#include "mariadb/mariadb_state.hpp"

namespace qbh::app {

void place_initial_state(ManagedState& state) {
  state.place(std::make_unique<fxserver::FxServerState>());
  state.place(std::make_unique<framework::FrameworkState>());
  state.place(std::make_unique<mariadb::MariaDBProcessState>());
  state.place(std::make_unique<auth::OAuthState>());
  state.place(std::make_unique<wireguard_tunnel::WireGuardTunnelState>());
  state.place(std::make_unique<discord_bot::DiscordBotState>());
}

}  // namespace qbh::app
