/*
 * Carries one Discord call from a route, built or failed, to parsed JSON. The JSON entry point
 * sends through the exchange, which makes a client from the token for that call and lets only a
 * 2xx reply pass, then gives the body to the parser. The parser stands on its own so that a caller
 * already holding a raw reply can use it too. A failure at one stage ends the call there, and no
 * state is kept between calls.
 */
#include "discord_bot/admin/discord_rest.hpp"

#include "core/http_client.hpp"
#include "core/json_parse.hpp"
#include "core/product.hpp"
#include "platform/peers.hpp"

namespace qbh::discord_bot {

namespace {

// Deep enough for any object Discord sends.
constexpr std::size_t kReplyNesting = 64;

}  // namespace

Result<discord::RawReply> discord_rest_exchange(const DiscordRestAccess& access, Result<discord::Route> route,
                                                std::optional<Json> body) {
  // A route that could not be built arrives here as an error, so callers can pass a route
  // builder's result straight in.
  if (!route) return make_error(kDiscordApiError, route.error());
  // Refuses a token that could not go into a header (empty, control bytes) before anything is sent.
  auto client = bot_rest_client(access.token, access.limits);
  if (!client) return make_error(kDiscordApiError, client.error());
  auto reply = (*client)->send_raw(discord::RestRequest{std::move(*route), std::move(body), std::nullopt});
  if (!reply) return make_error(kDiscordApiError, reply.error());
  if (reply->status < 200 || reply->status > 299) return make_error(kDiscordApiReturned, http::status_text(reply->status));
  return std::move(*reply);
}

Result<Json> parse_discord_reply(std::string_view body, const char* parse_failure) {
  json_parse::Options options;
  options.max_depth = kReplyNesting;
  auto parsed = json_parse::parse(body, options);
  // `parse_failure` is a format string read at run time; "{}" gives the reader's error alone.
  if (!parsed) return make_error(fmt::format(fmt::runtime(parse_failure), parsed.error()));
  return std::move(*parsed);
}

Result<Json> discord_rest_json(const DiscordRestAccess& access, Result<discord::Route> route, const char* parse_failure,
                               std::optional<Json> body) {
  auto reply = discord_rest_exchange(access, std::move(route), std::move(body));
  if (!reply) return std::move(reply).take_error();
  return parse_discord_reply(reply->body, parse_failure);
}

DiscordRestAccess rest_access(const BotAdminContext& context, std::string token) {
  return DiscordRestAccess{std::move(token), context.settings.discord.rest};
}

Result<std::shared_ptr<discord::RestClient>> bot_rest_client(const std::string& token, const discord::RestLimits& limits) {
  discord::ClientIdentity identity;
  identity.version = product::kVersion;
  return discord::RestClient::create(token, platform::peers::discord_api_base_url(), identity, limits);
}

}  // namespace qbh::discord_bot
