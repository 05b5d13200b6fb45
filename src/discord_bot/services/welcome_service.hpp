#pragma once
// The welcome message for a member who joins: the configured template (or the default one) filled
// with the member's mention, the server's name and its member count, in an embed with the member's
// avatar.
#include "discord/context.hpp"
#include "discord/events.hpp"
#include "discord/message_body.hpp"
#include "discord/model.hpp"
#include "discord_bot/bot_data.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::discord_bot {

inline constexpr const char* kDefaultWelcomeTemplate = "مرحباً {{user}} في {{server}}! 🎉\nWelcome {{user}} to {{server}}! 🎉";
inline constexpr const char* kWelcomeTitle = "👋 مرحباً! / Welcome!";
inline constexpr const char* kUncachedServerName = "Server";
// Shown for {{memberCount}} when neither the gateway nor Discord's REST API gives a count.
inline constexpr const char* kUnknownMemberCount = "?";
inline constexpr const char* kSendWelcomeFailed = "Failed to send welcome message: {}";
inline constexpr const char* kWelcomeError = "Welcome message error: {}";
inline constexpr std::uint32_t kWelcomeColour = 0x4DB8E8;

inline constexpr const char* kCdnBase = "https://cdn.discordapp.com";

// Every "{{user}}", then every "{{server}}", then every "{{memberCount}}" replaced.
std::string fill_welcome_template(std::string_view text, std::string_view mention, std::string_view server,
                                  std::string_view member_count);

// The account's avatar on Discord's CDN, or its default avatar.
std::string avatar_url(const discord::User& user);

discord::Embed welcome_embed(const discord::User& user, const std::string& description);

// The member-added branch of the event handler: failures are logged, never returned.
void send_welcome(const discord::Context& context, const BotData& data, const discord::GuildMemberAddEvent& added);

}  // namespace qbh::discord_bot
