#pragma once
// A Discord client of our own layer running against a FakeDiscord for one test: short waits, the
// fake's addresses (and none of the caller's QUILLBARROW_* variables), its run on a thread of its
// own, stopped and joined at the end.
#include "core/task_runtime.hpp"
#include "discord/client.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/temp_dir.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qbh::testing {

// Waits short enough for tests, long enough for a loaded machine.
discord::DiscordLimits short_discord_limits();

class DiscordSession {
 public:
  // `framework.guild_id` defaults to the fake's guild when left 0. `gateway_variable` is what
  // QUILLBARROW_DISCORD_GATEWAY_URL holds for the client; unset, the client asks GET /gateway/bot.
  DiscordSession(FakeDiscord& fake, discord::FrameworkOptions framework,
                 discord::DiscordLimits limits = short_discord_limits(), std::string token = {},
                 std::optional<std::string> gateway_variable = std::nullopt);
  ~DiscordSession();
  DiscordSession(const DiscordSession&) = delete;
  DiscordSession& operator=(const DiscordSession&) = delete;

  discord::Client& client() { return *client_; }
  tasks::TaskRuntime& runtime() { return runtime_; }
  // The run's outcome once it has ended.
  std::optional<Result<void>> outcome();
  bool wait_for_end(std::chrono::milliseconds limit);
  void stop();

 private:
  ScopedPeerVariables peers_;
  ScopedEnv gateway_;
  tasks::TaskRuntime runtime_;
  std::unique_ptr<discord::Client> client_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<Result<void>> outcome_;
  std::jthread thread_;
};

// A framework whose set-up step registers `commands` and answers an empty user data.
discord::FrameworkOptions registering_framework(std::vector<discord::CommandDefinition> commands = {});

}  // namespace qbh::testing
