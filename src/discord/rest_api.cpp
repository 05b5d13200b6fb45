/*
 * Maps each Discord operation to a route and a JSON body, sends it through RestClient::call and
 * decodes the reply. Requests funnel through Rest::call, which stops at a route that could not be
 * built; call_as adds decoding into a model type, and drop_value discards a reply that callers do
 * not need. Errors travel back as Result values from whichever stage failed first.
 * GatewayBot::from_json is the one decoder defined here, and it fills in defaults for optional
 * fields.
 */
#include "discord/rest_api.hpp"

#include "core/json_decode.hpp"

#include <cmath>

namespace qbh::discord {

// Only `url` is required. A reply holding nothing else gives 1 shard, a total and remaining of 1,
// a reset_after of 0 ms and a max_concurrency of 1.
Result<GatewayBot> GatewayBot::from_json(const Json& value) {
  json_decode::RecordReader reader(value, "gateway");
  GatewayBot gateway;
  gateway.url = reader.required<std::string>("url");
  gateway.shards = reader.optional<int>("shards").value_or(1);
  // A missing limit becomes an empty object, so the second reader falls back to its defaults field
  // by field instead of needing a separate branch.
  const Json limit = reader.optional<Json>("session_start_limit").value_or(Json::object());
  // The reader keeps its error while the fields are read, so one check after the reads covers them
  // all. It must come before `gateway` is returned, as the fields may hold placeholders.
  if (reader.error()) return *reader.error();
  json_decode::RecordReader limit_reader(limit, "session_start_limit");
  gateway.session_start_limit.total = limit_reader.optional<int>("total").value_or(1);
  gateway.session_start_limit.remaining = limit_reader.optional<int>("remaining").value_or(1);
  gateway.session_start_limit.reset_after =
      std::chrono::milliseconds(limit_reader.optional<std::int64_t>("reset_after").value_or(0));
  gateway.session_start_limit.max_concurrency = limit_reader.optional<int>("max_concurrency").value_or(1);
  if (limit_reader.error()) return *limit_reader.error();
  return gateway;
}

// The route arrives as a Result so that the one-line methods below can pass a builder's outcome
// straight in. A failed route returns its error here and no request is sent.
Result<Json> Rest::call(Result<Route> route, std::optional<Json> body, std::optional<std::string> reason) const {
  if (!route) return std::move(route).take_error();
  return client_->call(RestRequest{std::move(*route), std::move(body), std::move(reason)});
}

// T needs a static from_json that returns a Result. The template is defined in this source file,
// so it can be instantiated only from here; a new typed call belongs beside the ones below.
template <typename T>
Result<T> Rest::call_as(Result<Route> route, std::optional<Json> body, std::optional<std::string> reason) const {
  auto reply = call(std::move(route), std::move(body), std::move(reason));
  if (!reply) return std::move(reply).take_error();
  // An empty 2xx body reaches this point as JSON null, and it is up to T::from_json to accept or
  // refuse it. Operations that expect no content use drop_value instead.
  auto value = T::from_json(*reply);
  if (!value) return make_error("Discord's reply does not read: {}", value.error());
  return std::move(*value);
}

namespace {
// Keeps the error but ignores the value, so an empty reply and a JSON one both count as success.
Result<void> drop_value(Result<Json> reply) {
  if (!reply) return std::move(reply).take_error();
  return success();
}
}  // namespace

Result<GatewayBot> Rest::get_gateway_bot() const { return call_as<GatewayBot>(routes::get_gateway_bot()); }

// The reply is handed back as raw JSON, without decoding it into a model type.
Result<Json> Rest::bulk_overwrite_global_commands(Snowflake application, const Json& commands) const {
  return call(routes::bulk_overwrite_global_commands(application), commands);
}

Result<void> Rest::create_interaction_response(Snowflake interaction, const std::string& token, const Json& callback) const {
  return drop_value(call(routes::create_interaction_response(interaction, token), callback));
}

Result<Message> Rest::edit_original_interaction_response(Snowflake application, const std::string& token,
                                                         const MessageBody& body) const {
  return call_as<Message>(routes::edit_original_interaction_response(application, token), body.to_json());
}

Result<Message> Rest::create_followup_message(Snowflake application, const std::string& token,
                                              const MessageBody& body) const {
  return call_as<Message>(routes::create_followup_message(application, token), body.to_json());
}

Result<Message> Rest::create_message(Snowflake channel, const MessageBody& body) const {
  return call_as<Message>(routes::create_message(channel), body.to_json());
}

Result<Message> Rest::edit_message(Snowflake channel, Snowflake message, const MessageBody& body) const {
  return call_as<Message>(routes::edit_message(channel, message), body.to_json());
}

// The body names just the one field, so no other channel setting is sent with the rename.
Result<Channel> Rest::edit_channel_name(Snowflake channel, const std::string& name) const {
  return call_as<Channel>(routes::edit_channel(channel), Json{{"name", name}});
}

Result<Channel> Rest::create_guild_channel(Snowflake guild, const CreateChannel& channel) const {
  return call_as<Channel>(routes::create_guild_channel(guild), channel.to_json());
}

Result<Role> Rest::create_guild_role(Snowflake guild, const CreateRole& role) const {
  return call_as<Role>(routes::create_guild_role(guild), role.to_json());
}

Result<Member> Rest::get_guild_member(Snowflake guild, Snowflake user) const {
  return call_as<Member>(routes::get_guild_member(guild, user));
}

// There is no body, so nullopt holds its place and `reason` lands in the audit log argument. An
// empty optional sends no reason header.
Result<void> Rest::add_member_role(Snowflake guild, Snowflake user, Snowflake role,
                                   const std::optional<std::string>& reason) const {
  return drop_value(call(routes::add_guild_member_role(guild, user, role), std::nullopt, reason));
}

Result<void> Rest::remove_member_role(Snowflake guild, Snowflake user, Snowflake role,
                                      const std::optional<std::string>& reason) const {
  return drop_value(call(routes::remove_guild_member_role(guild, user, role), std::nullopt, reason));
}

// The `true` asks the route for the approximate member count.
Result<Guild> Rest::get_guild_with_counts(Snowflake guild) const { return call_as<Guild>(routes::get_guild(guild, true)); }

Result<User> Rest::get_current_user() const { return call_as<User>(routes::get_current_user()); }

}  // namespace qbh::discord
