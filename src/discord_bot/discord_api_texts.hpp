#pragma once
// The texts of a Discord call the bot makes itself (the bridge's role changes, the administration
// commands' own calls): it could not be made or answered, or Discord answered outside 2xx.
namespace qbh::discord_bot {

inline constexpr const char* kDiscordApiError = "Discord API error: {}";
inline constexpr const char* kDiscordApiReturned = "Discord API returned {}";

}  // namespace qbh::discord_bot
