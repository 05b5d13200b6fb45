#pragma once
// Routing by whole paths. Segments in braces are parameters; where a static path and a parameter
// path both match, the one with a static segment at the first place they differ wins, so a static
// path is never shadowed. A method the matched path does not list is answered 405 with `Allow` (it
// never falls through to another path), a path that matches nothing 404, both with an empty body;
// GET routes also answer HEAD.
#include "http_server/reply.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qbh::http_server {

class RouteTable {
 public:
  struct Found {
    std::size_t route = 0;  // in the order of adding
    // The parameters' segments as sent (not decoded), in path order: views into the matched path.
    std::vector<std::string_view> params;
  };

  // `pattern`: "/api/players/{license}"; answers the route's number.
  std::size_t add(std::string_view method, std::string_view pattern);
  // The route, or the 404 or 405 reply.
  std::variant<Found, Reply> match(std::string_view method, std::string_view path) const;

  std::size_t route_count() const { return route_count_; }
  std::size_t path_count() const { return paths_.size(); }

 private:
  struct Segment {
    std::string text;  // empty for a parameter
    bool parameter = false;
  };
  struct Path {
    std::string pattern;
    std::vector<Segment> segments;
    std::vector<std::pair<std::string, std::size_t>> methods;  // method, route number
  };

  const Path* find(const std::vector<std::string_view>& segments) const;

  std::vector<Path> paths_;
  std::size_t route_count_ = 0;
};

// A route table whose routes carry what a server needs to run them.
template <class Route>
class Router {
 public:
  struct Found {
    const Route* route = nullptr;
    std::vector<std::string_view> params;
  };

  void add(std::string_view method, std::string_view pattern, Route route) {
    table_.add(method, pattern);
    routes_.push_back(std::move(route));
  }

  std::variant<Found, Reply> match(std::string_view method, std::string_view path) const {
    auto matched = table_.match(method, path);
    if (auto* reply = std::get_if<Reply>(&matched)) return std::move(*reply);
    auto& found = std::get<RouteTable::Found>(matched);
    return Found{&routes_[found.route], std::move(found.params)};
  }

  std::size_t route_count() const { return table_.route_count(); }
  std::size_t path_count() const { return table_.path_count(); }

 private:
  RouteTable table_;
  std::vector<Route> routes_;
};

}  // namespace qbh::http_server
