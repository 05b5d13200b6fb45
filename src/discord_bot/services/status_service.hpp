#pragma once
// The game server's status as the bot shows it: one measurement of the local FXServer and the
// tunnel, the status embed, the online/offline announcements and the presence, and the status
// loop's tick that keeps one status message up to date.
#include "discord/message_body.hpp"
#include "discord_bot/bot_environment.hpp"
#include "discord_bot/status_loop.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace qbh::discord_bot {

inline constexpr const char* kDefaultServerName = "FiveM Server";
inline constexpr const char* kStatusRunning = "running";
inline constexpr const char* kStatusStopped = "stopped";

inline constexpr const char* kSendStatusEmbedFailed = "Failed to send status embed: {}";
inline constexpr const char* kUpdateStatusEmbedFailed = "Failed to update status embed: {}";
inline constexpr const char* kPersistStatusMessageFailed = "Failed to persist status embed message ID: {}";
inline constexpr const char* kSendAnnouncementFailed = "Failed to send status announcement: {}";

// Discord's longest embed title, in characters.
inline constexpr std::size_t kEmbedTitleLimit = 256;
inline constexpr int kCapacityCells = 10;
// When "/info.json" gives no usable slot count.
inline constexpr std::int32_t kDefaultMaxPlayers = 32;

struct ServerInfo {
  std::string name;
  std::string connect_address;
  std::uint64_t uptime_secs = 0;
  std::int32_t players = 0;
  std::int32_t max_players = 0;
  bool online = false;
};

// Never fails: an unreachable or badly answering FXServer counts as online only while the game
// server the application started is alive (with no players and no slots).
ServerInfo fetch_server_info(const BotEnvironment& environment, const std::string& default_name);

// "1d 1h 1m", "1h 0m", "0m".
std::string format_uptime(std::uint64_t seconds);
// The players' share of the slots in whole percent (0 without slots), and the ten-cell bar for it;
// a share beyond 100 % (or below 0) shows a full (or empty) bar.
std::int32_t capacity_percent(std::int32_t players, std::int32_t max_players);
std::string capacity_bar(std::int32_t percent);

discord::Embed build_status_embed(const ServerInfo& info);

// "running" → "stopped" and the like: styled by the new status.
discord::Embed build_announcement_embed(const std::string& name, const std::string& old_status,
                                        const std::string& new_status);

// What the status loop does on each tick.
void update_server_status(const StatusLoopInputs& inputs, StatusLoopState& state);

}  // namespace qbh::discord_bot
