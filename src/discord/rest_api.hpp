/*
 * Declares a thin typed layer over a shared RestClient, along with the gateway reply it decodes
 * itself. Rest holds no state beyond that pointer, so copies of it share one rate limiter,
 * connection pool and refused-token flag. Its methods are const because the changing state lives
 * in the client.
 */
#pragma once
// The REST calls the bot makes through the rate limiter, with typed bodies and replies. Raw calls
// (own texts and retries) go through `client().send_raw` with a route from route.hpp.
#include "core/result.hpp"
#include "discord/message_body.hpp"
#include "discord/model.hpp"
#include "discord/rest_client.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace qbh::discord {

// The defaults here describe an object nobody has filled: total and remaining start at 0, whereas
// GatewayBot::from_json uses 1 for a field the reply leaves out.
struct SessionStartLimit {
  int total = 0;
  int remaining = 0;
  std::chrono::milliseconds reset_after{0};
  int max_concurrency = 1;
};

struct GatewayBot {
  std::string url;
  int shards = 1;
  SessionStartLimit session_start_limit;

  static Result<GatewayBot> from_json(const Json& value);
};

class Rest {
 public:
  // `client` must not be null, since it is dereferenced without a check.
  explicit Rest(std::shared_ptr<RestClient> client) : client_(std::move(client)) {}

  Result<GatewayBot> get_gateway_bot() const;
  // The whole set of global commands is replaced by `commands` (a JSON array).
  Result<Json> bulk_overwrite_global_commands(Snowflake application, const Json& commands) const;

  // `callback` is the complete callback object, with its `type` and any `data`; nothing is added
  // to it here.
  Result<void> create_interaction_response(Snowflake interaction, const std::string& token, const Json& callback) const;
  Result<Message> edit_original_interaction_response(Snowflake application, const std::string& token,
                                                     const MessageBody& body) const;
  Result<Message> create_followup_message(Snowflake application, const std::string& token,
                                          const MessageBody& body) const;

  Result<Message> create_message(Snowflake channel, const MessageBody& body) const;
  Result<Message> edit_message(Snowflake channel, Snowflake message, const MessageBody& body) const;
  Result<Channel> edit_channel_name(Snowflake channel, const std::string& name) const;
  Result<Channel> create_guild_channel(Snowflake guild, const CreateChannel& channel) const;
  Result<Role> create_guild_role(Snowflake guild, const CreateRole& role) const;
  Result<Member> get_guild_member(Snowflake guild, Snowflake user) const;
  // `reason` goes out percent-encoded in the audit log header, not in a body.
  Result<void> add_member_role(Snowflake guild, Snowflake user, Snowflake role,
                               const std::optional<std::string>& reason = std::nullopt) const;
  Result<void> remove_member_role(Snowflake guild, Snowflake user, Snowflake role,
                                  const std::optional<std::string>& reason = std::nullopt) const;
  // With approximate_member_count.
  Result<Guild> get_guild_with_counts(Snowflake guild) const;
  Result<User> get_current_user() const;

  // Gives mutable access even from a const Rest, because constness does not pass through the
  // pointer.
  RestClient& client() const { return *client_; }
  // The reference lives as long as this Rest; copy the pointer to keep the client alive beyond it.
  const std::shared_ptr<RestClient>& shared_client() const { return client_; }

 private:
  Result<Json> call(Result<Route> route, std::optional<Json> body = std::nullopt,
                    std::optional<std::string> reason = std::nullopt) const;
  // Defined in the source file, so code that includes only this header cannot instantiate it.
  template <typename T>
  Result<T> call_as(Result<Route> route, std::optional<Json> body = std::nullopt,
                    std::optional<std::string> reason = std::nullopt) const;

  std::shared_ptr<RestClient> client_;
};

}  // namespace qbh::discord
