#pragma once
// One REST request's method and path, built only from segments: fixed words of our own, ids (digits
// only) and tokens, each percent-encoded into exactly one segment. Besides the path a route names
// its rate-limit bucket the way Discord counts it: the route with its parameters left as names, and
// the top-level ("major") id the limits are kept per (channel, guild, or webhook id and token).
#include "core/result.hpp"
#include "discord/snowflake.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qbh::discord {

struct Route {
  std::string method;  // "GET", "POST", ...
  std::string path;    // "/channels/123/messages", encoded, relative to the API base
  std::string query;   // "" or "?with_counts=true"
  // "POST /channels/{channel_id}/messages": names no id and no token, so it may appear in logs.
  std::string template_path;
  // "channel:123", "guild:5", "webhook:7:<digest of the token>" or "".
  std::string major;
  // Interaction callbacks are not counted against the global limit.
  bool global_exempt = false;

  std::string target() const { return path + query; }
  // The key of its bucket until Discord names the bucket.
  std::string bucket_key() const { return template_path + " " + major; }
};

class RouteBuilder {
 public:
  explicit RouteBuilder(std::string method);

  // A fixed word of the API ("channels", "@me", "@original").
  RouteBuilder& word(std::string_view text);
  // An id parameter; `major` marks the top-level id of the bucket.
  RouteBuilder& id(std::string_view name, Snowflake value, bool major = false);
  // An id that arrives as text (a setting, an argument of the interface): digits only, else the
  // route fails with "`{name}` is not a Discord id".
  RouteBuilder& id_text(std::string_view name, std::string_view text, bool major = false);
  // A token (interaction or webhook): encoded, and in the bucket only as a digest.
  RouteBuilder& token(std::string_view name, std::string_view value, bool major = false);
  RouteBuilder& query(std::string_view name, std::string_view value);
  RouteBuilder& global_exempt();

  Result<Route> build();

 private:
  void add_major(std::string_view name, std::string_view value);

  Route route_;
  std::optional<Error> failure_;
};

// The routes the bot uses through the rate limiter.
namespace routes {
Result<Route> get_gateway_bot();
Result<Route> bulk_overwrite_global_commands(Snowflake application);
Result<Route> create_interaction_response(Snowflake interaction, std::string_view token);
Result<Route> edit_original_interaction_response(Snowflake application, std::string_view token);
Result<Route> create_followup_message(Snowflake application, std::string_view token);
Result<Route> create_message(Snowflake channel);
Result<Route> edit_message(Snowflake channel, Snowflake message);
Result<Route> edit_channel(Snowflake channel);
Result<Route> delete_channel(Snowflake channel);
Result<Route> create_guild_channel(Snowflake guild);
Result<Route> get_guild_channels(Snowflake guild);
Result<Route> create_guild_role(Snowflake guild);
Result<Route> get_guild_roles(Snowflake guild);
Result<Route> delete_guild_role(Snowflake guild, Snowflake role);
Result<Route> get_guild_member(Snowflake guild, Snowflake user);
Result<Route> add_guild_member_role(Snowflake guild, Snowflake user, Snowflake role);
Result<Route> remove_guild_member_role(Snowflake guild, Snowflake user, Snowflake role);
Result<Route> get_guild(Snowflake guild, bool with_counts);
Result<Route> edit_guild(Snowflake guild);
Result<Route> get_current_user();
}  // namespace routes

}  // namespace qbh::discord
