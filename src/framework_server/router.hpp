#pragma once
// The framework API's routes on the HTTP server's router (whole paths, static segments before
// parameters, 405 with `Allow`, 404 with an empty body, HEAD answered by GET routes): parameters
// percent-decoded and checked for UTF-8, and JSON bodies read before a handler runs.
#include "framework_server/api_types.hpp"
#include "framework_server/request_body.hpp"
#include "http_server/router.hpp"
#include "http_server/url_text.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::framework_server {

inline constexpr const char* kBadPathParameter = "Invalid URL: path parameter {} is not valid UTF-8 once percent-decoded";

using http_server::path_of;
using http_server::query_of;

// A request as the HTTP server received it.
struct IncomingRequest {
  std::string_view method;
  std::string_view target;  // path and query as sent, not decoded
  std::optional<std::string_view> content_type;
  std::string_view body;
};

class Router {
 public:
  // `pattern`: "/api/players/{license}"; every path is matched whole.
  void add(std::string_view method, std::string_view pattern, BodyKind body, Handler handler);

  Reply dispatch(const FrameworkApiState& state, const IncomingRequest& request) const;

  std::size_t route_count() const { return routes_.route_count(); }
  std::size_t path_count() const { return routes_.path_count(); }

 private:
  struct Route {
    BodyKind body = BodyKind::none;
    Handler handler;
  };

  http_server::Router<Route> routes_;
};

}  // namespace qbh::framework_server
