/*
 * Sends requests to Discord with the bot token, over a small pool of reusable HTTP clients. call
 * parses what send_limited returns, and send_limited loops over acquiring a limiter ticket,
 * exchanging and recording the reply; send_raw goes to exchange directly. The exchange step builds
 * the headers, enforces the size cap while the body streams in and returns the HTTP client to the
 * pool on success. Threads share the pool under pool_mutex_, the atomic refused-token flag and the
 * stop source that shutdown() triggers.
 */
#include "discord/rest_client.hpp"

#include "core/json_parse.hpp"
#include "core/log.hpp"
#include "core/encoding.hpp"
#include "discord/rest_error.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qbh::discord {

namespace {

constexpr std::string_view kLogTarget = "quillbarrow_host_lib::discord::rest";
// Nesting limit for a successful reply; a deeper one fails to parse and becomes an error from
// call().
constexpr std::size_t kReplyNesting = 128;
constexpr const char* kTokenRefused = "401: Unauthorized (Discord refused the bot token; no further requests are sent)";

Error with_prefix(std::string_view what, const std::string& cause) { return make_error("{}: {}", what, cause); }

}  // namespace

std::optional<std::string> RawReply::header(std::string_view name) const {
  // Borrows the lookup of http::Response, so names match by the same rules there and here. The
  // headers are copied for each lookup.
  http::Response view;
  view.headers = headers;
  return view.header(name);
}

Result<void> check_bot_token(std::string_view token) {
  if (token.empty()) return make_error("the bot token is empty");
  for (const char c : token) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab (0x09) and line feed (0x0A) are refused, while a space (0x20) and bytes from 0x80 up
    // pass.
    if (byte < 0x20U || byte == 0x7FU) return make_error("the bot token holds a control character");
  }
  return success();
}

Result<std::shared_ptr<RestClient>> RestClient::create(std::string token, const std::string& api_base,
                                                       ClientIdentity identity, RestLimits limits) {
  if (auto checked = check_bot_token(token); !checked) return std::move(checked).take_error();
  auto base = parse_endpoint(api_base, EndpointKind::rest);
  if (!base) return std::move(base).take_error();
  std::string agent = fmt::format("DiscordBot ({}, {})", identity.url, identity.version);
  // make_shared needs a public constructor; the Private tag has a name that code outside the class
  // cannot use, which steers construction through the checks above.
  return std::make_shared<RestClient>(Private{}, std::move(token), std::move(*base), std::move(agent), limits);
}

RestClient::RestClient(Private, std::string token, Endpoint base, std::string user_agent, RestLimits limits)
    : token_(std::move(token)),
      base_(std::move(base)),
      user_agent_(std::move(user_agent)),
      limits_(limits),
      limiter_(limits) {
  // Trailing slashes go because exchange() appends the route's target directly: a base path ending
  // in "/v10/" is kept as "/v10".
  base_url_ = base_.url();
  while (base_url_.ends_with('/')) base_url_.pop_back();
}

RestClient::~RestClient() { shutdown(); }

// Waits in the limiter see this through their stop token, and exchange() checks it before sending.
// Calling it again is harmless, so the destructor can do so after an explicit shutdown.
void RestClient::shutdown() { stop_.request_stop(); }

// Takes the most recently returned client, or builds one when none is idle. The caller then owns
// it exclusively, and building happens outside the lock.
std::unique_ptr<http::Client> RestClient::borrow() {
  {
    const std::lock_guard lock(pool_mutex_);
    if (!idle_.empty()) {
      auto client = std::move(idle_.back());
      idle_.pop_back();
      return client;
    }
  }
  http::ClientOptions options;
  // Discord's API does not redirect; following one could carry the token to another host.
  options.max_redirects = 0;
  // Paths are built from encoded segments and go out exactly as built.
  options.path_as_is = true;
  options.connect_timeout = limits_.connect_timeout;
  options.total_timeout = limits_.request_timeout;
  options.user_agent = user_agent_;
  return std::make_unique<http::Client>(options);
}

void RestClient::give_back(std::unique_ptr<http::Client> client) {
  const std::lock_guard lock(pool_mutex_);
  // Above the idle limit the client is destroyed instead. The limit bounds idle clients, not how
  // many requests run at once.
  if (idle_.size() < limits_.idle_connections) idle_.push_back(std::move(client));
}

Result<http::Response> RestClient::exchange(const RestRequest& request, std::chrono::milliseconds timeout) {
  if (stop_.stop_requested()) return make_error("the Discord client is shutting down");
  http::Request http_request;
  http_request.method = request.route.method;
  http_request.url = base_url_ + request.route.target();
  // A deadline that has just passed can leave zero or a negative time; 5 ms late gives -5, which
  // is raised to 1 ms.
  http_request.timeout = std::max(timeout, std::chrono::milliseconds(1));
  http_request.headers.push_back({"Authorization", "Bot " + token_});
  if (request.body) {
    http_request.headers.push_back({"Content-Type", "application/json"});
    http_request.body = request.body->dump();
  }
  if (request.audit_log_reason) {
    http_request.headers.push_back({"X-Audit-Log-Reason", encoding::percent_encode(*request.audit_log_reason)});
  }
  auto client = borrow();
  bool too_large = false;
  std::string body;
  const std::size_t cap = limits_.max_reply_bytes;
  auto reply = client->send_streaming(
      http_request, [&](const http::Response& head) {
        // A declared length above the cap ends the transfer before any body is read. The header
        // may be absent, so the chunk callback counts as well.
        if (const auto length = head.content_length(); length && *length > cap) too_large = true;
        return !too_large;
      },
      [&](std::string_view chunk) {
        // Checked before appending, so `body` never grows past the cap: with a cap of 100, 90
        // bytes held and a chunk of 20, the transfer stops at 90.
        if (body.size() + chunk.size() > cap) {
          too_large = true;
          return false;
        }
        body.append(chunk);
        return true;
      });
  // Tested before `reply`, so that a transfer stopped by the callbacks reports the size and not a
  // general transfer error.
  if (too_large) return make_error("Discord's reply is larger than {} bytes", cap);
  if (!reply) return std::move(reply).take_error();
  // Reached only after a complete exchange. On the error returns above, the client is destroyed
  // with its connection rather than reused in an unknown state.
  give_back(std::move(client));
  reply->body = std::move(body);
  return std::move(*reply);
}

Result<RawReply> RestClient::send_raw(const RestRequest& request) {
  auto reply = exchange(request, limits_.request_timeout);
  if (!reply) return std::move(reply).take_error();
  return RawReply{reply->status, std::move(reply->headers), std::move(reply->body)};
}

// One deadline spans all attempts, including the waits for a ticket, so retries do not extend the
// total time.
Result<RawReply> RestClient::send_limited(const RestRequest& request) {
  const auto deadline = RateLimiter::Clock::now() + limits_.call_deadline;
  for (int attempt = 1;; ++attempt) {
    // Checked on every pass, so a 401 seen by another thread also stops a retry here.
    if (token_refused_) return make_error(kTokenRefused);
    auto ticket = limiter_.acquire(request.route, deadline, stop_.get_token());
    if (!ticket) return std::move(ticket).take_error();
    // Rounded up, so a remaining 0.4 ms counts as 1 ms. The attempt gets the smaller of this and
    // the normal request timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - RateLimiter::Clock::now());
    auto reply = exchange(request, std::min(limits_.request_timeout, left));
    if (!reply) return with_prefix("Discord request failed", reply.error());

    const bool ok = reply->status >= 200 && reply->status <= 299;
    const RestErrorBody error_body = ok ? RestErrorBody{} : parse_rest_error(reply->body);
    // Every reply is recorded, successes too, before its status is acted on, so the limiter learns
    // of a 429 before the next acquire.
    const auto retry_wait = limiter_.record(std::move(*ticket), request.route, *reply, error_body);
    if (reply->status == 401) {
      token_refused_ = true;
      log::error(kLogTarget, "Discord refused the bot token on {}; no further REST requests are sent",
                 request.route.template_path);
    }
    // With max_attempts at 3, a 429 on attempts 1 and 2 is retried and one on attempt 3 is
    // returned to the caller. There is no sleep here; the next acquire does the waiting.
    if (reply->status == 429 && attempt < limits_.max_attempts) {
      log::warn(kLogTarget, "Discord rate limit on {}: retrying in {} ms", request.route.template_path,
                retry_wait ? retry_wait->count() : 0);
      continue;
    }
    return RawReply{reply->status, std::move(reply->headers), std::move(reply->body)};
  }
}

Result<Json> RestClient::call(const RestRequest& request) {
  auto reply = send_limited(request);
  if (!reply) return std::move(reply).take_error();
  if (reply->status < 200 || reply->status > 299) {
    // send_limited returns only the raw body, so it is parsed again for the error text. A 429 left
    // after the last attempt ends up here as well.
    return make_error(rest_error_text(reply->status, parse_rest_error(reply->body)));
  }
  // An empty body, as with a 204, is not valid JSON, so it is answered as null before the parser
  // sees it.
  if (reply->body.empty()) return Json();
  json_parse::Options options;
  options.max_depth = kReplyNesting;
  auto parsed = json_parse::parse(reply->body, options);
  if (!parsed) return with_prefix("Discord's reply is not valid JSON", parsed.error());
  return std::move(*parsed);
}

}  // namespace qbh::discord
