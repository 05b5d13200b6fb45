#pragma once
// The two events through which the interface follows the bot, and their texts.
#include "core/event_sink.hpp"

#include <string_view>

namespace qbh::discord_bot {

inline constexpr const char* kStatusEvent = "discord-bot-status";
inline constexpr const char* kLogEvent = "discord-bot-log";

inline constexpr const char* kStatusConnected = "connected";
inline constexpr const char* kStatusError = "error";
inline constexpr const char* kStatusDisconnected = "disconnected";

inline constexpr const char* kLogConnectedAs = "✅ Connected as {}";
inline constexpr const char* kLogBotError = "❌ Bot error: {}";
inline constexpr const char* kLogDisconnected = "🔴 Bot disconnected";

inline constexpr const char* kBotErrorLine = "Discord bot error: {}";

void emit_status(const EventSink& events, std::string_view status);
void emit_log(const EventSink& events, std::string_view line);

// The bot has stopped working for good until a stop: logged as an error, "error" and
// "❌ Bot error: {}" sent.
void report_bot_error(const EventSink& events, std::string_view text);

}  // namespace qbh::discord_bot
