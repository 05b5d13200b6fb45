/*
 * Builds the HTTP service through which the game's resource talks to the bot. A request is first
 * screened by its head, where foreign requests are refused and the health check is answered; the
 * rest go to the route table, and the matched handler reads the body, calls the bridge's logic and
 * turns the outcome into a reply. Handlers keep nothing themselves: they work on the bridge state
 * fetched anew for the request, and without one the answer is 500.
 */
#include "discord_bot/bridge/bridge_service.hpp"

#include "core/json_decode.hpp"
#include "core/log.hpp"
#include "discord_bot/bridge/bridge_body.hpp"
#include "discord_bot/bridge/bridge_settings.hpp"
#include "discord_bot/bridge/job_routes.hpp"
#include "discord_bot/bridge/whitelist_check.hpp"
#include "http_server/json_body.hpp"
#include "http_server/router.hpp"
#include "http_server/url_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <exception>

namespace qbh::discord_bot {

namespace {

using http_server::Reply;
using http_server::Request;
using log::targets::kLocalServer;
namespace status = http_server::status;

constexpr const char* kJsonType = "application/json";
constexpr const char* kHealthPath = "/health";
constexpr const char* kHandlerFailed = "Local server handler failed: {}";
constexpr const char* kThreadName = "qbh-bridge";

using Params = std::vector<std::string_view>;
using Handler = Reply (*)(const LocalServerState&, const Request&, const Params&);

// A text from the database that is not UTF-8 (the mode echoed as a reason) is written with U+FFFD
// in place of its bad bytes rather than failing the reply.
Reply json_reply(const Json& body) {
  return Reply{status::ok, kJsonType, body.dump(-1, ' ', false, Json::error_handler_t::replace), {}};
}
Reply empty_reply(int code) { return Reply{code, {}, {}, {}}; }

Reply health() { return json_reply(Json{{"status", "ok"}}); }

Reply whitelist_check(const LocalServerState& state, const Request& request, const Params&) {
  auto body = BridgeBody::read(request, "WhitelistCheckRequest", {"discord_id", "discordId"});
  if (auto* refused = std::get_if<Reply>(&body)) return std::move(*refused);
  const auto& read = std::get<BridgeBody>(body);
  // "discordId" is another name of the same member, so giving both repeats it.
  const bool snake = read.member("discord_id") != nullptr;
  const bool camel = read.member("discordId") != nullptr;
  // BridgeBody::read refuses either name given twice, but two different names are no repeat to the
  // parser, so the pair is checked here. A null counts as given:
  // {"discord_id":null,"discordId":"1"} is refused as a duplicate.
  if (snake && camel) return wrong_shape(duplicate_field("discord_id"));
  if (!snake && !camel) return wrong_shape(missing_field("discord_id"));
  auto id = required_string(read, snake ? "discord_id" : "discordId");
  if (auto* refused = std::get_if<Reply>(&id)) return std::move(*refused);
  return json_reply(handle_whitelist_check(state, std::get<std::string>(id)).to_json());
}

Reply pending_jobs(const LocalServerState& state, const Request&, const Params&) {
  return json_reply(handle_pending_jobs(state));
}

// Takes the segment only when the whole decoded text is one signed 32-bit number. "%34%32" decodes
// to "42" and gives 42, and "-5" gives -5; "12a" stops before the end, "+5" is not accepted by
// from_chars and 2147483648 is out of range, so these give none.
std::optional<std::int32_t> job_id(std::string_view segment) {
  const std::string text = http_server::percent_decode(segment);
  std::int32_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return id;
}

Reply complete_job(const LocalServerState& state, const Request& request, const Params& params) {
  // The route's {id} segment, still percent-encoded. It is checked before the body, so a bad id
  // gets 400 whatever the body holds.
  const auto id = job_id(params.at(0));
  if (!id) return http_server::plain_text(status::bad_request, fmt::format(kInvalidJobId, params.at(0)));
  auto body = BridgeBody::read(request, "CompleteJobRequest", {"error"});
  if (auto* refused = std::get_if<Reply>(&body)) return std::move(*refused);
  std::optional<std::string> error;
  // An absent member and a null both mean that the job reported no error; an empty string is still
  // passed on as an error text.
  if (const Json* given = std::get<BridgeBody>(body).member("error"); given != nullptr && !given->is_null()) {
    if (!given->is_string()) return wrong_shape(json_decode::invalid_type(*given, "a string").message);
    error = given->get<std::string>();
  }
  return empty_reply(handle_complete_job(state, *id, error) ? status::ok : status::internal_error);
}

Reply job_changed(const LocalServerState& state, const Request& request, const Params&) {
  auto body = BridgeBody::read(request, "JobChangedRequest", {"discord_id", "old_job", "new_job", "new_grade"});
  if (auto* refused = std::get_if<Reply>(&body)) return std::move(*refused);
  const auto& read = std::get<BridgeBody>(body);
  JobChangedRequest change;
  // The members are read in this order and the first bad one decides the reply. Nothing is handed
  // to handle_job_changed until all four have been read, so a refused request changes nothing.
  for (auto [name, target] : {std::pair{"discord_id", &change.discord_id}, std::pair{"old_job", &change.old_job},
                              std::pair{"new_job", &change.new_job}}) {
    auto text = required_string(read, name);
    if (auto* refused = std::get_if<Reply>(&text)) return std::move(*refused);
    *target = std::move(std::get<std::string>(text));
  }
  auto grade = required_i32(read, "new_grade");
  if (auto* refused = std::get_if<Reply>(&grade)) return std::move(*refused);
  change.new_grade = std::get<std::int32_t>(grade);
  // The 200 that follows says the request was well formed and handled without an exception; no
  // other outcome is reported to the caller.
  handle_job_changed(state, change);
  return empty_reply(status::ok);
}

http_server::Router<Handler> bridge_routes() {
  http_server::Router<Handler> routes;
  routes.add("POST", "/whitelist/check", &whitelist_check);
  // Answered by the screen; listed so that other methods get their 405.
  routes.add("GET", kHealthPath, nullptr);
  routes.add("GET", "/pending-jobs", &pending_jobs);
  routes.add("POST", "/pending-jobs/{id}/complete", &complete_job);
  routes.add("POST", "/job-changed", &job_changed);
  return routes;
}

// The port is part of the comparison: for port 8080, "LOCALHOST:8080" matches, while "localhost"
// alone or with another port does not.
bool same_host(std::string_view given, std::string_view name, std::uint16_t port) {
  const std::string expected = fmt::format("{}:{}", name, port);
  return http_server::equals_ignoring_case(given, expected);
}

}  // namespace

// Lets a request through only when it names this machine and this port as its host and carries
// neither Origin nor Sec-Fetch-Site, headers that browsers add by themselves. A missing Host is
// refused too. It needs the head alone, so the body plays no part.
std::optional<Reply> screen_bridge_request(const Request& head, std::uint16_t port) {
  const auto host = head.header("Host");
  const bool local_host = host && (same_host(*host, "127.0.0.1", port) || same_host(*host, "localhost", port));
  if (!local_host || head.header("Origin") || head.header("Sec-Fetch-Site")) {
    return http_server::plain_text(status::forbidden, kForeignRequest);
  }
  return std::nullopt;
}

http_server::Service bridge_service(CurrentBridgeState current, std::shared_ptr<const std::atomic<std::uint16_t>> port) {
  // Shared and constant, so copies of the handler below use one table and handler threads can
  // match against it without a lock.
  auto routes = std::make_shared<const http_server::Router<Handler>>(bridge_routes());
  http_server::Service service;
  service.max_body_bytes = kMaxBridgeBodyBytes;
  service.body_too_large = http_server::plain_text(status::payload_too_large, http_server::kBodyTooLarge);
  service.thread_name = kThreadName;
  // The health check is answered on the I/O thread, so it answers while every handler thread waits
  // on Discord or the database.
  service.screen = [port](const Request& head) -> std::optional<Reply> {
    // The port is loaded for each request, so a number stored after the service was built is the
    // one compared. This check comes before the health answer, which therefore also requires a
    // local Host.
    if (auto refused = screen_bridge_request(head, port->load())) return refused;
    const auto path = http_server::path_of(head.target);
    if (path == kHealthPath && (head.method == "GET" || head.method == "HEAD")) return health();
    return std::nullopt;
  };
  service.handle = [routes, current = std::move(current)](const Request& request) -> Reply {
    auto matched = routes->match(request.method, http_server::path_of(request.target));
    // The router's own refusal, such as a 405, is sent before the state is looked up, so it does
    // not depend on a bot run.
    if (auto* reply = std::get_if<Reply>(&matched)) return std::move(*reply);
    const auto& found = std::get<http_server::Router<Handler>::Found>(matched);
    const auto state = current();
    // The null route is the health entry, which has no handler to call; the test keeps it from
    // being called if a request for it gets this far.
    if (!state || *found.route == nullptr) return empty_reply(status::internal_error);
    // An exception from a handler becomes a logged error and an empty 500, so the caller still
    // gets a reply and the exception's text stays in the log.
    try {
      return (*found.route)(*state, request, found.params);
    } catch (const std::exception& failure) {
      log::error(kLocalServer, kHandlerFailed, failure.what());
      return empty_reply(status::internal_error);
    }
  };
  return service;
}

}  // namespace qbh::discord_bot
