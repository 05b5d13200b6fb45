#pragma once
// How a relay request is built: the route with its values as single encoded path segments, the
// headers every request carries, and the JSON body.
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::api {

inline constexpr const char* kContentTypeHeader = "Content-Type";
inline constexpr const char* kJsonContentType = "application/json";
inline constexpr const char* kAppVersionHeader = "X-App-Version";
inline constexpr const char* kAuthorizationHeader = "Authorization";
inline constexpr const char* kBearerValue = "Bearer {}";

// The argument's name, then why its value cannot stand as a path segment.
inline constexpr const char* kInvalidSegment = "Invalid {}: {}";

// A value for the "{placeholder}" of a route, with the argument it came from (for the error text).
struct RouteValue {
  std::string_view placeholder;  // "id" for "{id}"
  std::string_view argument;     // "serverId"
  std::string value;
};

// Each "{placeholder}" of the route replaced by its value, percent-encoded so that it stays exactly
// one path segment. An empty value, "." or ".." is refused: even encoded, a client or proxy on the
// way would read them as a different route.
Result<std::string> build_path(std::string_view route, const std::vector<RouteValue>& values);

struct ApiCall {
  std::string method;                       // "GET", "POST", "PUT", "DELETE"
  std::string path;                         // as built by build_path
  std::optional<std::string> access_token;  // sent as "Authorization: Bearer ..."
  std::optional<Json> body;
};

// The request for the call: the base address immediately followed by the path (no slash added or
// taken away), then "Content-Type", "X-App-Version" and, with a token, "Authorization".
http::Request api_request(std::string_view base_url, const ApiCall& call);

}  // namespace qbh::api
