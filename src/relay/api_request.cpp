/*
 * Turns a route template and a call description into a ready HTTP request, without sending it.
 * build_path fills the route first and can fail; its result goes into ApiCall::path, which
 * api_request appends to the base address unchecked. Encoding therefore has to happen in
 * build_path, as nothing later repairs a path.
 */
#include "relay/api_request.hpp"

#include "core/path_segment.hpp"
#include "core/product.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qbh::api {

namespace {

constexpr char kPlaceholderOpen = '{';
constexpr char kPlaceholderClose = '}';

// Puts the caller's argument name in the error, not the placeholder's, so the text speaks of
// "serverId" rather than "id".
Result<std::string> encoded_segment(const RouteValue& value) {
  auto segment = url::path_segment(value.value);
  if (!segment) return make_error(kInvalidSegment, value.argument, segment.error());
  return segment;
}

}  // namespace

Result<std::string> build_path(std::string_view route, const std::vector<RouteValue>& values) {
  std::string path;
  // One pass from left to right, so a value that looks like a placeholder is never filled again.
  while (!route.empty()) {
    // With "/a/{id}/b" and the value 7, the first round appends "/a/" and "7" and leaves "/b"; the
    // second finds no brace, appends "/b" and stops.
    const auto open = route.find(kPlaceholderOpen);
    path += route.substr(0, open);
    if (open == std::string_view::npos) break;
    const auto close = route.find(kPlaceholderClose, open);
    if (close == std::string_view::npos) return make_error("the route {} has an unclosed placeholder", route);
    const std::string_view name = route.substr(open + 1, close - open - 1);
    const auto found =
        std::find_if(values.begin(), values.end(), [name](const RouteValue& value) { return value.placeholder == name; });
    if (found == values.end()) return make_error("no value for {{{}}} in the route {}", name, route);
    auto segment = encoded_segment(*found);
    if (!segment) return std::move(segment).take_error();
    path += *segment;
    route.remove_prefix(close + 1);
  }
  return path;
}

http::Request api_request(std::string_view base_url, const ApiCall& call) {
  http::Request request;
  request.method = call.method;
  request.url = std::string(base_url) + call.path;
  request.headers.push_back({kContentTypeHeader, kJsonContentType});
  request.headers.push_back({kAppVersionHeader, product::kVersion});
  if (call.access_token) request.headers.push_back({kAuthorizationHeader, fmt::format(kBearerValue, *call.access_token)});
  // The dump is compact, and invalid UTF-8 in a string becomes the replacement character; the
  // default handler would throw instead.
  if (call.body) request.body = call.body->dump(-1, ' ', false, Json::error_handler_t::replace);
  return request;
}

}  // namespace qbh::api
