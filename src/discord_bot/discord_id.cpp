/*
 * Drops one leading "+", parses the rest as a Snowflake and refuses zero, so "+42" gives 42 while
 * "0" gives none.
 */
#include "discord_bot/discord_id.hpp"

namespace qbh::discord_bot {

std::optional<discord::Snowflake> parse_discord_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  auto id = discord::Snowflake::parse(text);
  if (!id || id->value() == 0) return std::nullopt;
  return id;
}

std::optional<discord::Snowflake> parse_discord_id(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_discord_id(std::string_view(*text));
}

}  // namespace qbh::discord_bot
