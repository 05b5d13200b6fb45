#pragma once
// The bot's REST client: every request carries "Authorization: Bot {token}" and Discord's
// User-Agent, goes to the configured API base over kept-alive connections, is bounded in time, and
// has its reply size capped before anything parses it. `call` goes through the rate limiter and
// turns a refusal into Discord's {code, message} text; `send_raw` makes one plain exchange for the
// callers that keep their own texts and retries, and still caps its time.
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "discord/endpoint.hpp"
#include "discord/limits.hpp"
#include "discord/rate_limiter.hpp"
#include "discord/route.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace qbh::discord {

// What the User-Agent names: "DiscordBot ({url}, {version})".
struct ClientIdentity {
  std::string url = "https://quillbarrow.host";
  std::string version;
};

struct RestRequest {
  Route route;
  std::optional<Json> body;  // sent as application/json
  // X-Audit-Log-Reason, percent-encoded as Discord reads it.
  std::optional<std::string> audit_log_reason;
};

struct RawReply {
  int status = 0;
  std::vector<http::Header> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

// A bot token goes into a header: empty, or holding a control byte (CR, LF, NUL, ...), it could end
// the header line and smuggle in others, so it is refused.
Result<void> check_bot_token(std::string_view token);

class RestClient {
 public:
  // Fails for a bad token or an unusable base address (see endpoint.hpp); never sends anything.
  static Result<std::shared_ptr<RestClient>> create(std::string token, const std::string& api_base,
                                                    ClientIdentity identity, RestLimits limits = {});
  ~RestClient();
  RestClient(const RestClient&) = delete;
  RestClient& operator=(const RestClient&) = delete;

  // Through the limiter: a 2xx answers its JSON body (null when empty); anything else is an error
  // with Discord's text. After a 401 the token is known to be bad and no further request is sent.
  Result<Json> call(const RestRequest& request);
  // One exchange without the limiter; any status is a reply.
  Result<RawReply> send_raw(const RestRequest& request);
  // Through the limiter, with `call`'s retries after a 429 and its deadline; the last reply is
  // answered whatever its status (a 429 that outlasted the retries included). Fails when the request
  // could not be sent or answered, or a wait would pass the deadline.
  Result<RawReply> send_limited(const RestRequest& request);

  // Wakes and fails every waiting call; later calls fail at once.
  void shutdown();

  // A 401 was answered: the token is bad, and callers should stop rather than retry.
  bool token_refused() const { return token_refused_; }
  const RestLimits& limits() const { return limits_; }
  const std::string& user_agent() const { return user_agent_; }

 private:
  struct Private {};

 public:
  RestClient(Private, std::string token, Endpoint base, std::string user_agent, RestLimits limits);

 private:
  Result<http::Response> exchange(const RestRequest& request, std::chrono::milliseconds timeout);
  std::unique_ptr<http::Client> borrow();
  void give_back(std::unique_ptr<http::Client> client);

  std::string token_;
  Endpoint base_;
  std::string base_url_;
  std::string user_agent_;
  RestLimits limits_;
  RateLimiter limiter_;
  std::stop_source stop_;
  std::atomic<bool> token_refused_{false};
  std::mutex pool_mutex_;
  std::vector<std::unique_ptr<http::Client>> idle_;
};

}  // namespace qbh::discord
