#pragma once
// The bot's runtime for one test: a data folder of its own, the bot's managed state, a runtime for its
// tasks, a record of the events it sends, and Discord's addresses pointed at a FakeDiscord. The bot is
// stopped when the object goes.
#include "core/event_sink.hpp"
#include "core/json.hpp"
#include "core/task_runtime.hpp"
#include "discord_bot/admin/bot_admin_context.hpp"
#include "discord_bot/discord_bot_state.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qbh::testing {

// Waits short enough for tests, long enough for a loaded machine.
discord_bot::BotSettings quick_bot_settings();

// Every event sent, in order, from whatever thread sent it.
class EventRecorder {
 public:
  EventSink sink();
  std::vector<std::pair<std::string, Json>> all() const;
  std::size_t count(const std::string& event, const Json& payload) const;
  bool wait_for(const std::string& event, const Json& payload, std::chrono::milliseconds limit,
                std::size_t times = 1) const;
  // The payloads of one event's sends, in order.
  std::vector<Json> payloads(const std::string& event) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

// The configuration row a test stores; each value as text, none for NULL.
struct StoredBotConfig {
  std::optional<std::string> guild_id = std::to_string(FakeDiscord::kGuildId);
  std::string token = FakeDiscord::kDefaultToken;
  bool seal_token = true;
  std::optional<std::string> bot_name = std::string(FakeDiscord::kBotName);
  // SQL for the column; empty: left to its default.
  std::string is_active_sql;
  std::optional<std::string> whitelist_mode = std::string("guildMember");
  std::optional<std::string> whitelist_role_id = std::to_string(FakeDiscord::kMemberRoleId);
};

// Replaces the configuration row of the bot database in `data_dir` (making the folder, database and
// key file when missing), with this machine's key.
void store_bot_config(const std::filesystem::path& data_dir, const StoredBotConfig& config = {});
// Runs statements on the bot database in `data_dir` with this machine's key.
void run_bot_sql(const std::filesystem::path& data_dir, const std::string& statements);

class BotHarness {
 public:
  // Without a fake, Discord's addresses point at a closed loopback port.
  explicit BotHarness(const FakeDiscord* fake = nullptr, discord_bot::BotSettings settings = quick_bot_settings());
  ~BotHarness();
  BotHarness(const BotHarness&) = delete;
  BotHarness& operator=(const BotHarness&) = delete;

  discord_bot::BotAdminContext context();
  discord_bot::DiscordBotState& state() { return state_; }
  EventRecorder& events() { return events_; }
  discord_bot::BotSettings& settings() { return settings_; }
  tasks::TaskRuntime& runtime() { return runtime_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path db_file() const { return data_dir_ / "discord_bot.db"; }

  // Replaces the configuration row (making the folder, database and key file when missing).
  void store_config(const StoredBotConfig& config = {});
  // Runs statements on the bot database with this machine's key.
  void sql(const std::string& statements);
  Json rows(const std::string& query);

  // Where legacy data is looked for; none by default.
  std::function<std::optional<discord_bot::LegacyServer>()> legacy_server;

 private:
  ScopedPeerVariables peers_;
  std::optional<ScopedEnv> api_url_;
  std::optional<ScopedEnv> gateway_url_;
  TempDir dir_;
  std::filesystem::path data_dir_;
  EventRecorder events_;
  discord_bot::BotSettings settings_;
  discord_bot::DiscordBotState state_;
  // After the state: its tasks reach the state.
  tasks::TaskRuntime runtime_;
  std::shared_ptr<const discord_bot::BotEnvironment> environment_;
};

// The port of "scheme://host:port[/...]".
std::uint16_t port_of(const std::string& url);
// Established TCP connections of this machine to that port on 127.0.0.1 (the client's end).
std::size_t established_connections_to(std::uint16_t port);

}  // namespace qbh::testing
