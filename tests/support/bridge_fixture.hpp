#pragma once
// A bridge listener for one test: a fresh bot database, the state of a bot start built from a
// configuration and a token, Discord's address pointed where the test says, and the listener on a
// port of the kernel's choosing. Also a loopback port that never answers, for a Discord that hangs.
#include "core/json.hpp"
#include "core/task_runtime.hpp"
#include "core/unique_fd.hpp"
#include "discord_bot/bridge/bridge_start.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/temp_dir.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace qbh::testing {

// Takes connections (the kernel completes them) and never reads or answers.
class SilentListener {
 public:
  SilentListener();
  std::uint16_t port() const { return port_; }
  std::string api_url() const;

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// Short Discord bounds and a kernel-chosen port.
discord_bot::BridgeSettings quick_bridge_settings();
// The fake's guild, the mode, the fake's member role as the whitelist role.
discord_bot::BotConfig bridge_config(std::string mode);

class BridgeFixture {
 public:
  explicit BridgeFixture(const std::string& api_url, const discord_bot::BotConfig& config = bridge_config("disabled"),
                         const std::string& token = FakeDiscord::kDefaultToken,
                         discord_bot::BridgeSettings settings = quick_bridge_settings());
  ~BridgeFixture();
  BridgeFixture(const BridgeFixture&) = delete;
  BridgeFixture& operator=(const BridgeFixture&) = delete;

  std::uint16_t port() const { return server_.listener->port(); }
  const discord_bot::LocalServerState& state() const { return *state_; }
  void set_mode(const std::string& mode) { state_->whitelist_mode->write(mode); }
  void sql(const std::string& statements);
  Json rows(const std::string& query);
  Json check(const Json& body);
  Json check_id(const std::string& discord_id);

 private:
  ScopedPeerVariables peers_;
  ScopedEnv api_;
  TempDir dir_;
  discord_bot::BotDb db_;
  std::shared_ptr<const discord_bot::LocalServerState> state_;
  tasks::TaskRuntime runtime_;
  discord_bot::BridgeServer server_;
};

}  // namespace qbh::testing
