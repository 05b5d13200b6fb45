#pragma once
// A configured Discord id (guild, channel, role, message) as stored: decimal text with an optional
// leading "+", fitting 64 bits. Anything else, an absent value and "0" all mean "not configured".
#include "discord/snowflake.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qbh::discord_bot {

std::optional<discord::Snowflake> parse_discord_id(std::string_view text);
inline std::optional<discord::Snowflake> parse_discord_id(const std::string& text) {
  return parse_discord_id(std::string_view(text));
}
std::optional<discord::Snowflake> parse_discord_id(const std::optional<std::string>& text);

}  // namespace qbh::discord_bot
