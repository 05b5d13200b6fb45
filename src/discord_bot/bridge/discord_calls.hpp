#pragma once
// The bridge's Discord calls: a guild member lookup and a member role grant or withdrawal, through
// the Discord layer's client (its base address, rate-limit buckets, kept-alive connections), each
// bounded by the bridge's limits. Ids reach a path only as digits, so no value can change it.
#include "discord/rest_client.hpp"
#include "discord/snowflake.hpp"
#include "discord_bot/bridge/own_role_changes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qbh::discord_bot {

// Digits only, from 1 to 2^64-1: the only ids a bridge call is made for.
std::optional<discord::Snowflake> bridge_user_id(std::string_view text);

// An answer Discord gave: its status and body.
struct DiscordAnswer {
  int status = 0;
  std::string body;
  bool ok() const { return status >= 200 && status <= 299; }
};

// Discord answered, or the call failed (no answer within the bound, no connection, a rate limit
// that outlasted the bound, a server error) with the reason.
using DiscordOutcome = std::variant<DiscordAnswer, std::string>;

// A client that is missing or whose token Discord refused before answers 401 without a call: the
// token is known to be bad and asking again would only count against the bot.
DiscordOutcome get_guild_member(discord::RestClient* client, discord::Snowflake guild, discord::Snowflake user);
DiscordOutcome change_member_role(discord::RestClient* client, discord::Snowflake guild, discord::Snowflake user,
                                  discord::Snowflake role, RoleDirection direction);

}  // namespace qbh::discord_bot
