/*
 * Registers handlers with the body kind they need and turns an incoming request into a handler
 * call. Dispatch matches the path, decodes its parameters, reads the body if the route wants one,
 * and then runs the handler; a refusal at an earlier step is returned at once.
 */
#include "framework_server/router.hpp"

#include "core/utf8.hpp"
#include "framework_server/errors.hpp"

#include <fmt/format.h>

namespace qbh::framework_server {

void Router::add(std::string_view method, std::string_view pattern, BodyKind body, Handler handler) {
  routes_.add(method, pattern, Route{body, std::move(handler)});
}

Reply Router::dispatch(const FrameworkApiState& state, const IncomingRequest& request) const {
  auto matched = routes_.match(request.method, path_of(request.target));
  if (auto* refused = std::get_if<Reply>(&matched)) return std::move(*refused);
  const auto& found = std::get<http_server::Router<Route>::Found>(matched);

  ApiRequest api;
  for (const std::string_view segment : found.params) {
    std::string decoded = http_server::percent_decode(segment);
    // The check has to follow decoding: "%FF" is plain ASCII as sent and becomes an invalid byte
    // afterwards.
    if (!utf8::is_valid(decoded)) {
      return plain_text_reply(http_status::bad_request, fmt::format(kBadPathParameter, api.params.size() + 1));
    }
    api.params.push_back(std::move(decoded));
  }
  api.query = query_of(request.target);
  if (found.route->body != BodyKind::none) {
    auto body = read_json_body(found.route->body, request.content_type, request.body);
    if (auto* refused = std::get_if<Reply>(&body)) return std::move(*refused);
    api.body = std::move(std::get<SortedJson>(body));
  }
  return to_reply(found.route->handler(state, api));
}

}  // namespace qbh::framework_server
