#pragma once
// The framework API's own routing rules on top of the HTTP server: whole-path matching where static
// segments win over parameters, 405 with `Allow` for a method the matched path does not list (never
// another path's route), 404 with an empty body, HEAD answered by GET routes, parameters
// percent-decoded and checked for UTF-8, and JSON bodies read before a handler runs.
#include "framework_server/api_types.hpp"
#include "framework_server/request_body.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::framework_server {

inline constexpr const char* kBadPathParameter = "Invalid URL: path parameter {} is not valid UTF-8 once percent-decoded";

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

  std::size_t route_count() const;
  std::size_t path_count() const { return paths_.size(); }

 private:
  struct Segment {
    std::string text;  // empty for a parameter
    bool parameter = false;
  };
  struct Route {
    std::string method;
    BodyKind body = BodyKind::none;
    Handler handler;
  };
  struct Path {
    std::string pattern;
    std::vector<Segment> segments;
    std::vector<Route> routes;
  };

  const Path* match(const std::vector<std::string_view>& segments) const;

  std::vector<Path> paths_;
};

// The path part of a target ("/a/b?x" -> "/a/b").
std::string_view path_of(std::string_view target);
// The query part without "?" (empty when there is none).
std::string_view query_of(std::string_view target);

}  // namespace qbh::framework_server
