/*
 * Turns the bridge's Discord calls into one of two results: an answer with its status, or a text
 * saying why there is none. Both public calls only pick a route and pass it to one sender, which
 * decides which statuses count as an answer.
 */
#include "discord_bot/bridge/discord_calls.hpp"

#include "discord/rest_error.hpp"
#include "discord/route.hpp"

namespace qbh::discord_bot {

namespace {

constexpr int kUnauthorized = 401;
constexpr int kTooManyRequests = 429;
constexpr int kFirstServerError = 500;

DiscordOutcome send(discord::RestClient* client, Result<discord::Route> route) {
  // The null test must stay first, since the refusal is read through the pointer.
  if (client == nullptr || client->token_refused()) return DiscordAnswer{kUnauthorized, {}};
  if (!route) return std::string(route.error());
  auto reply = client->send_limited(discord::RestRequest{std::move(*route), std::nullopt, std::nullopt});
  if (!reply) return std::string(reply.error());
  // A rate limit that outlasted the bound, or Discord failing, says nothing about the member.
  if (reply->status == kTooManyRequests || reply->status >= kFirstServerError) {
    return discord::rest_error_text(reply->status, discord::parse_rest_error(reply->body));
  }
  // Other statuses pass through as answers, so a 404 reaches the caller as a fact about the member
  // and not as a failed call.
  return DiscordAnswer{reply->status, std::move(reply->body)};
}

}  // namespace

std::optional<discord::Snowflake> bridge_user_id(std::string_view text) {
  auto id = discord::Snowflake::parse(text);
  // Zero can parse as a number but names no user, so it is turned down like text that does not
  // parse.
  if (!id || id->value() == 0) return std::nullopt;
  return id;
}

DiscordOutcome get_guild_member(discord::RestClient* client, discord::Snowflake guild, discord::Snowflake user) {
  return send(client, discord::routes::get_guild_member(guild, user));
}

DiscordOutcome change_member_role(discord::RestClient* client, discord::Snowflake guild, discord::Snowflake user,
                                  discord::Snowflake role, RoleDirection direction) {
  return send(client, direction == RoleDirection::add ? discord::routes::add_guild_member_role(guild, user, role)
                                                      : discord::routes::remove_guild_member_role(guild, user, role));
}

}  // namespace qbh::discord_bot
