/*
 * Keeps one entry per distinct pattern text, with the methods added under it, and answers a
 * request with a route number or an error reply. add() and match() cut their text with the same
 * splitter, so patterns and request paths compare segment by segment. The path is chosen first,
 * and the method is then looked up on that path alone.
 */
#include "http_server/router.hpp"

#include <algorithm>

namespace qbh::http_server {

namespace {

constexpr std::string_view kGet = "GET";
constexpr std::string_view kHead = "HEAD";

// "/a/b" gives "a" and "b", "/a/" gives "a" and an empty segment, and "/" gives one empty segment.
// The views point into `path` and must not outlive its text.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.empty() || path.front() != '/') return segments;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

}  // namespace

std::size_t RouteTable::add(std::string_view method, std::string_view pattern) {
  auto existing = std::find_if(paths_.begin(), paths_.end(), [&](const Path& p) { return p.pattern == pattern; });
  if (existing == paths_.end()) {
    Path path{std::string(pattern), {}, {}};
    for (const std::string_view segment : split_segments(pattern)) {
      // The name between the braces is not kept: parameters are told apart by position only.
      const bool parameter = segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
      path.segments.push_back(Segment{parameter ? std::string() : std::string(segment), parameter});
    }
    paths_.push_back(std::move(path));
    existing = paths_.end() - 1;
  }
  // The first route gets 0. Router indexes its own vector with this number, so the numbers must
  // stay gapless and in the order of adding.
  existing->methods.emplace_back(std::string(method), route_count_);
  return route_count_++;
}

const RouteTable::Path* RouteTable::find(const std::vector<std::string_view>& segments) const {
  const Path* best = nullptr;
  for (const Path& path : paths_) {
    if (path.segments.size() != segments.size()) continue;
    bool matches = true;
    for (std::size_t i = 0; i < segments.size() && matches; ++i) {
      const Segment& segment = path.segments[i];
      // A parameter needs some text: "/a/" does not match "/a/{id}".
      matches = segment.parameter ? !segments[i].empty() : segment.text == segments[i];
    }
    if (!matches) continue;
    if (best == nullptr) {
      best = &path;
      continue;
    }
    // At the first segment where the two differ in kind, the static one wins.
    for (std::size_t i = 0; i < segments.size(); ++i) {
      // For "/a/b", "/a/{x}" beats "/{x}/b" because they differ at segment 0. If the kinds agree
      // throughout, the path added earlier stays.
      if (path.segments[i].parameter != best->segments[i].parameter) {
        if (!path.segments[i].parameter) best = &path;
        break;
      }
    }
  }
  return best;
}

std::variant<RouteTable::Found, Reply> RouteTable::match(std::string_view method, std::string_view path) const {
  const auto segments = split_segments(path);
  const Path* found = find(segments);
  if (found == nullptr) return Reply{status::not_found, {}, {}, {}};

  const std::string_view wanted = method == kHead ? kGet : method;
  const auto route = std::find_if(found->methods.begin(), found->methods.end(), [&](const auto& m) { return m.first == wanted; });
  if (route == found->methods.end()) {
    std::string allow;
    for (const auto& [listed, number] : found->methods) {
      if (!allow.empty()) allow += ", ";
      allow += listed;
      if (listed == kGet) allow += ", HEAD";
    }
    return Reply{status::method_not_allowed, {}, {}, std::move(allow)};
  }

  Found result{route->second, {}};
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // find() returns only a path with as many segments as the request, so one index serves both.
    if (found->segments[i].parameter) result.params.push_back(segments[i]);
  }
  return result;
}

}  // namespace qbh::http_server
