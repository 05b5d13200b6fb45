#include "app/cleanup.hpp"

#include "commands/mariadb/app_paths.hpp"
#include "commands/wireguard_tunnel/tunnel_commands.hpp"
#include "commands/wireguard_tunnel/wireguard_tunnel_state.hpp"
#include "core/log.hpp"
#include "discord_bot/discord_bot_state.hpp"
#include "fxserver/fxserver_state.hpp"
#include "mariadb/mariadb_state.hpp"
#include "platform/process.hpp"

#include <cstring>
#include <thread>

namespace qbh::app {

namespace {

constexpr auto kTarget = log::targets::kLib;

// Asks the child to end (SIGTERM, where Windows had "taskkill" without "/F"), gives it the grace
// time, then kills and reaps it. Going through the held Child rather than a bare process id means a
// child that already ended and was reaped is never signalled under a reused id.
void stop_child(platform::Child& child, std::chrono::milliseconds grace, std::chrono::milliseconds kill_wait) {
  (void)child.terminate();
  std::this_thread::sleep_for(grace);
  (void)child.kill();
  if (!child.wait_for(kill_wait)) child.detach();
}

void cleanup_discord_bot(const AppHandle& app, const std::stop_token& stop) {
  auto& bot = app.get<discord_bot::DiscordBotState>();
  if (!bot.running.load() || !bot.stop_bot) return;
  bot.stop_bot(stop);
}

}  // namespace

void cleanup_processes(const AppHandle& app, const CleanupTimings& timings) {
  log::info(kTarget, "Starting process cleanup");

  auto& bot = app.get<discord_bot::DiscordBotState>();
  if (bot.running.load()) {
    log::info(kTarget, "Stopping Discord bot");
    app.runtime().spawn([app](std::stop_token stop) { cleanup_discord_bot(app, stop); });
    std::this_thread::sleep_for(timings.bot_grace);
    log::info(kTarget, "Discord bot cleanup initiated");
  }

  {
    auto& fx = app.get<fxserver::FxServerState>();
    std::lock_guard held(fx.mutex);
    if (fx.child) {
      log::info(kTarget, "Stopping FXServer (PID: {})", fx.child->pid());
      stop_child(*fx.child, timings.fxserver_grace, timings.kill_wait);
      fx.child.reset();
      log::info(kTarget, "FXServer stopped");
    }
  }

  {
    auto& maria = app.get<mariadb::MariaDBProcessState>();
    auto held = maria.process.lock();
    auto& child = maria.process.value(held);
    if (child) {
      log::info(kTarget, "Stopping MariaDB (PID: {})", child->pid());
      stop_child(*child, timings.mariadb_grace, timings.kill_wait);
      child.reset();
      log::info(kTarget, "MariaDB stopped");
    }
  }
  // A client still running has read its option file long since.
  mariadb::empty_client_tmp_dir(app);

  log::info(kTarget, "Cleaning up WireGuard tunnel");
  app.runtime().spawn([client = app.get<wireguard_tunnel::WireGuardTunnelState>().client](std::stop_token) {
    wireguard_tunnel::cleanup_wireguard(client);
  });
  std::this_thread::sleep_for(timings.tunnel_grace);
  log::info(kTarget, "WireGuard tunnel cleanup complete");

  log::info(kTarget, "Process cleanup complete");
}

void cleanup_after_signal(const AppHandle& app, int signal, const CleanupTimings& timings) {
  log::info(kTarget, kExitSignalReceived, sigabbrev_np(signal));
  cleanup_processes(app, timings);
}

}  // namespace qbh::app
