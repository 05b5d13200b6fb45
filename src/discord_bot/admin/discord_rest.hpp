#pragma once
// The administration commands' own Discord REST calls: one request on a client made for it, with the
// plain bot token, no rate limiter and no retry, bounded in time and reply size by `RestLimits`. Each
// outcome has one text: the request could not be made or answered (a refused token or address, no
// connection, no answer in time), a status outside 2xx (the body is not read), or a body that is not
// the caller's JSON (the caller's own text). No text carries the token.
#include "core/json.hpp"
#include "core/result.hpp"
#include "discord/limits.hpp"
#include "discord/rest_client.hpp"
#include "discord/route.hpp"
#include "discord_bot/admin/bot_admin_context.hpp"
#include "discord_bot/discord_api_texts.hpp"

#include <memory>
#include <optional>
#include <string>

namespace qbh::discord_bot {

// Who calls: the bot token in clear and the bounds of one exchange. Discord's address is the
// platform's (`QUILLBARROW_DISCORD_API_URL` points it at a fake).
struct DiscordRestAccess {
  std::string token;
  discord::RestLimits limits{};
};

// A client for the bot's own calls: the token checked, Discord's address the platform's.
Result<std::shared_ptr<discord::RestClient>> bot_rest_client(const std::string& token, const discord::RestLimits& limits);

// The bot's token with the configured limits of the interface's Discord calls.
DiscordRestAccess rest_access(const BotAdminContext& context, std::string token);

// The 2xx reply, body unread.
Result<discord::RawReply> discord_rest_exchange(const DiscordRestAccess& access, Result<discord::Route> route,
                                                std::optional<Json> body = std::nullopt);

// The 2xx reply's body read as JSON; one that is not gives `parse_failure` with the reader's error.
Result<Json> discord_rest_json(const DiscordRestAccess& access, Result<discord::Route> route, const char* parse_failure,
                               std::optional<Json> body = std::nullopt);

// A reply body read as JSON with the bounds every peer reply gets; `parse_failure` around the
// reader's error.
Result<Json> parse_discord_reply(std::string_view body, const char* parse_failure);

}  // namespace qbh::discord_bot
