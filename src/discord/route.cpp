/*
 * Builds the method, path and rate-limit names of each REST request the bot sends. A chain of
 * builder calls appends every path segment twice, once with its real value to the path and once as
 * fixed word or {name} to the template, while ids and tokens marked as major are also collected in
 * the bucket's second half. The first bad segment is remembered rather than reported at once, so a
 * chain runs to its end and build() hands back either the route or that failure. The functions in
 * routes are fixed chains over this builder.
 */
#include "discord/route.hpp"

#include "core/digest.hpp"
#include "core/encoding.hpp"
#include "core/path_segment.hpp"

namespace qbh::discord {

namespace {
// Enough of the digest to keep two tokens' buckets apart.
constexpr std::size_t kTokenDigestBytes = 8;
}  // namespace

// The method stays apart from the template until build() joins them.
RouteBuilder::RouteBuilder(std::string method) { route_.method = std::move(method); }

// The text goes into the path as it stands, without encoding, so pass only fixed words that are
// already valid as one segment.
RouteBuilder& RouteBuilder::word(std::string_view text) {
  route_.path += "/";
  route_.path += text;
  route_.template_path += "/";
  route_.template_path += text;
  return *this;
}

// No encoding is needed because the value prints as decimal digits. For channel_id and 123 the
// path gains "/123", the template "/{channel_id}" and, when major, the bucket "channel_id=123".
RouteBuilder& RouteBuilder::id(std::string_view name, Snowflake value, bool major) {
  const std::string digits = value.str();
  route_.path += "/" + digits;
  route_.template_path += "/{" + std::string(name) + "}";
  if (major) add_major(name, digits);
  return *this;
}

RouteBuilder& RouteBuilder::id_text(std::string_view name, std::string_view text, bool major) {
  const auto parsed = Snowflake::parse(text);
  if (!parsed) {
    // Only the first failure is kept, so the error names the earliest bad segment. The segment is
    // left out, which does no harm because build() then discards the route.
    if (!failure_) failure_ = make_error("`{}` is not a Discord id", name);
    return *this;
  }
  return id(name, *parsed, major);
}

// The error text carries the name and the reason from path_segment. The template gets only the
// name, so the token itself appears in the path alone.
RouteBuilder& RouteBuilder::token(std::string_view name, std::string_view value, bool major) {
  auto segment = url::path_segment(value);
  if (!segment) {
    if (!failure_) failure_ = make_error("`{}`: {}", name, segment.error());
    return *this;
  }
  route_.path += "/" + *segment;
  route_.template_path += "/{" + std::string(name) + "}";
  if (major) {
    // The digest is taken over the raw token, not its encoded form. Its first 8 bytes become 16
    // hex digits, so equal tokens share a bucket without the bucket key revealing them.
    const auto digest = digest::sha256(encoding::as_bytes(value));
    add_major(name, encoding::hex_encode(std::span(digest).first(kTokenDigestBytes)));
  }
  return *this;
}

// Query parameters stay out of the template and the major part, so they never change the bucket.
// The first one is led by "?", later ones by "&".
RouteBuilder& RouteBuilder::query(std::string_view name, std::string_view value) {
  route_.query += route_.query.empty() ? "?" : "&";
  route_.query += encoding::percent_encode(name) + "=" + encoding::percent_encode(value);
  return *this;
}

RouteBuilder& RouteBuilder::global_exempt() {
  route_.global_exempt = true;
  return *this;
}

// Pairs are joined in call order, as in "application_id=7:interaction_token=<hex>". The order is
// part of the bucket key, so changing it in a chain gives a different bucket.
void RouteBuilder::add_major(std::string_view name, std::string_view value) {
  if (!route_.major.empty()) route_.major += ":";
  route_.major += std::string(name) + "=" + std::string(value);
}

// Call it once, as the last step: it moves the route or the failure out of the builder. The method
// is put before the template here, so GET and POST on the same path get separate buckets.
Result<Route> RouteBuilder::build() {
  if (failure_) return std::move(*failure_);
  route_.template_path = route_.method + " " + route_.template_path;
  return std::move(route_);
}

namespace routes {

namespace {

// The follow-up webhook of an interaction: its application and its token.
RouteBuilder interaction_webhook(std::string method, Snowflake application, std::string_view token) {
  // The builder is a named local because the chained calls return a reference to it; callers
  // append their own segments to the returned copy and then build.
  RouteBuilder builder(std::move(method));
  builder.word("webhooks").id("application_id", application, true).token("interaction_token", token, true).global_exempt();
  return builder;
}

// Only the guild is major, so for one method all members and roles of a guild share a bucket key.
Result<Route> member_role(std::string method, Snowflake guild, Snowflake user, Snowflake role) {
  return RouteBuilder(std::move(method))
      .word("guilds")
      .id("guild_id", guild, true)
      .word("members")
      .id("user_id", user)
      .word("roles")
      .id("role_id", role)
      .build();
}

}  // namespace

// With no major id, the bucket key is the template followed by a single space.
Result<Route> get_gateway_bot() { return RouteBuilder("GET").word("gateway").word("bot").build(); }

Result<Route> bulk_overwrite_global_commands(Snowflake application) {
  return RouteBuilder("PUT").word("applications").id("application_id", application, true).word("commands").build();
}

// Both the interaction id and the token are major here, so each interaction gets a bucket of its
// own.
Result<Route> create_interaction_response(Snowflake interaction, std::string_view token) {
  return RouteBuilder("POST")
      .word("interactions")
      .id("interaction_id", interaction, true)
      .token("interaction_token", token, true)
      .word("callback")
      .global_exempt()
      .build();
}

Result<Route> edit_original_interaction_response(Snowflake application, std::string_view token) {
  return interaction_webhook("PATCH", application, token).word("messages").word("@original").build();
}

Result<Route> create_followup_message(Snowflake application, std::string_view token) {
  return interaction_webhook("POST", application, token).build();
}

Result<Route> create_message(Snowflake channel) {
  return RouteBuilder("POST").word("channels").id("channel_id", channel, true).word("messages").build();
}

// The message id is not major, so edits of different messages in one channel count against the
// same bucket.
Result<Route> edit_message(Snowflake channel, Snowflake message) {
  return RouteBuilder("PATCH")
      .word("channels")
      .id("channel_id", channel, true)
      .word("messages")
      .id("message_id", message)
      .build();
}

Result<Route> edit_channel(Snowflake channel) {
  return RouteBuilder("PATCH").word("channels").id("channel_id", channel, true).build();
}

Result<Route> delete_channel(Snowflake channel) {
  return RouteBuilder("DELETE").word("channels").id("channel_id", channel, true).build();
}

Result<Route> create_guild_channel(Snowflake guild) {
  return RouteBuilder("POST").word("guilds").id("guild_id", guild, true).word("channels").build();
}

Result<Route> get_guild_channels(Snowflake guild) {
  return RouteBuilder("GET").word("guilds").id("guild_id", guild, true).word("channels").build();
}

Result<Route> create_guild_role(Snowflake guild) {
  return RouteBuilder("POST").word("guilds").id("guild_id", guild, true).word("roles").build();
}

Result<Route> get_guild_roles(Snowflake guild) {
  return RouteBuilder("GET").word("guilds").id("guild_id", guild, true).word("roles").build();
}

Result<Route> delete_guild_role(Snowflake guild, Snowflake role) {
  return RouteBuilder("DELETE").word("guilds").id("guild_id", guild, true).word("roles").id("role_id", role).build();
}

Result<Route> get_guild_member(Snowflake guild, Snowflake user) {
  return RouteBuilder("GET").word("guilds").id("guild_id", guild, true).word("members").id("user_id", user).build();
}

Result<Route> add_guild_member_role(Snowflake guild, Snowflake user, Snowflake role) {
  return member_role("PUT", guild, user, role);
}

Result<Route> remove_guild_member_role(Snowflake guild, Snowflake user, Snowflake role) {
  return member_role("DELETE", guild, user, role);
}

Result<Route> get_guild(Snowflake guild, bool with_counts) {
  RouteBuilder builder("GET");
  builder.word("guilds").id("guild_id", guild, true);
  // The parameter is sent only when wanted; both forms share the bucket "GET /guilds/{guild_id}".
  if (with_counts) builder.query("with_counts", "true");
  return builder.build();
}

Result<Route> edit_guild(Snowflake guild) { return RouteBuilder("PATCH").word("guilds").id("guild_id", guild, true).build(); }

Result<Route> get_current_user() { return RouteBuilder("GET").word("users").word("@me").build(); }

}  // namespace routes

}  // namespace qbh::discord
