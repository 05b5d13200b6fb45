#pragma once
// Gateway frames (v10, JSON text, no compression): {op, d, s, t}. Every frame that arrives is read
// through the one bounded JSON parse, after a size check; the frames we send are built here.
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::discord {

namespace opcodes {
inline constexpr int kDispatch = 0;
inline constexpr int kHeartbeat = 1;
inline constexpr int kIdentify = 2;
inline constexpr int kPresenceUpdate = 3;
inline constexpr int kResume = 6;
inline constexpr int kReconnect = 7;
inline constexpr int kRequestGuildMembers = 8;
inline constexpr int kInvalidSession = 9;
inline constexpr int kHello = 10;
inline constexpr int kHeartbeatAck = 11;
}  // namespace opcodes

// GUILDS | GUILD_MEMBERS | GUILD_MESSAGES | MESSAGE_CONTENT.
inline constexpr std::uint64_t kBotIntents = (1U << 0U) | (1U << 1U) | (1U << 9U) | (1U << 15U);
static_assert(kBotIntents == 33283);

struct GatewayFrame {
  int op = -1;
  Json d;                        // null when absent
  std::optional<std::int64_t> s;  // dispatches only
  std::optional<std::string> t;   // dispatches only
};

// Fails for a frame larger than `max_bytes`, one that is not JSON within the nesting limit, or
// one without an integer `op`.
Result<GatewayFrame> parse_gateway_frame(std::string_view text, std::size_t max_bytes);

struct Activity {
  std::string name;
  int type = 0;  // 0: "Playing"
};

struct Presence {
  std::string status = "online";  // "online", "idle", "dnd", "invisible"
  std::optional<Activity> activity;
  Json to_json() const;
};

struct IdentifyOptions {
  std::string token;
  std::uint64_t intents = kBotIntents;
  std::optional<Presence> presence;
};

std::string heartbeat_frame(std::optional<std::int64_t> last_sequence);
std::string identify_frame(const IdentifyOptions& options);
std::string resume_frame(const std::string& token, const std::string& session_id, std::optional<std::int64_t> sequence);
std::string presence_frame(const Presence& presence);
std::string request_guild_members_frame(std::string_view guild_id);

}  // namespace qbh::discord
