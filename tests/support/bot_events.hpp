#pragma once
// A bot run's event handler against a FakeDiscord, without the bot's start: a real bot database,
// the run's `BotData`, and a Discord client whose framework hands every event to
// `handle_bot_event`. Events can also be handed to the handler directly (`handle`), which returns
// once the handler has. The framework also holds the bot's slash commands.
#include "discord/client.hpp"
#include "discord_bot/bot_data.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/discord_session.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qbh::testing {

// The fake's ids as the bot's texts carry them.
namespace fake_ids {
inline const std::string kGuild = std::to_string(FakeDiscord::kGuildId);
inline const std::string kGeneral = std::to_string(FakeDiscord::kGeneralChannelId);
inline const std::string kMember = std::to_string(FakeDiscord::kMemberUserId);
inline const std::string kOwner = std::to_string(FakeDiscord::kOwnerUserId);
}  // namespace fake_ids

// What the configuration names, all in the fake's guild.
discord_bot::BotConfig event_bot_config();

class EventBot {
 public:
  // `adjust` sets what the status display reads of the tunnel and the game server.
  // `before_connect` prepares the fake before the bot's gateway connects. The framework holds
  // `commands` (none named: the bot's own); their bodies get `data()` itself, so a change a test
  // makes to it is what they see.
  explicit EventBot(discord_bot::BotConfig config = event_bot_config(),
                    const std::function<void(discord_bot::BotEnvironment&)>& adjust = {},
                    const std::function<void(FakeDiscord&)>& before_connect = {},
                    std::vector<discord::CommandDefinition> commands = {},
                    discord::DiscordLimits limits = short_discord_limits());
  ~EventBot();
  EventBot(const EventBot&) = delete;
  EventBot& operator=(const EventBot&) = delete;

  FakeDiscord& fake() { return fake_; }
  discord_bot::BotData& data() { return data_; }
  discord_bot::BotDbPool& pool() { return *data_.pool; }
  void set_config(const discord_bot::BotConfig& config) { data_.config->write(config); }

  // The handler's context as the framework builds it after READY.
  discord::Context context();
  // Reads the dispatch, applies it to the client's cache (as the client does) and runs the handler.
  void handle(const std::string& name, const Json& data);

 private:
  FakeDiscord fake_;
  TempDir dir_;
  tasks::TaskRuntime runtime_;
  discord_bot::BotData data_;
  std::atomic<bool> ready_{false};
  std::unique_ptr<DiscordSession> session_;
};

// The answer that settles an interaction (a deferral before it carries neither content nor embeds),
// once it has come; null, and a test failure, when none comes in time.
Json settled_answer(FakeDiscord& fake, std::uint64_t interaction,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace qbh::testing
